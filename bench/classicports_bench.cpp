// Eight COM ports of a simulated classic adapter at 230400 baud, each sending 1 MB and receiving
// 1 MB at the same time, through the driver on the kernel layer. Reported: the virtual time the
// transfer took against the line time of 1 MB (it should stay within 3 %), and the processor time
// per megabyte moved (both ways on all ports).
//
//   build/bench/kelvo_classicports_bench --benchmark_counters_tabular=true
#include "bench/portsbench.h"
#include "driver/classic/classic.h"
#include "testkit/usb/simclassicadapter.h"

#include <memory>
#include <string>

extern "C" {

// Only the classic family takes part.
NTSTATUS StartTiAdapter(PDEVICE_OBJECT)
{
    return STATUS_NOT_SUPPORTED;
}

const PORT_OPERATIONS TiSerialPortOperations = {};
const PORT_OPERATIONS TiVirtualPortOperations = {};

}  // extern "C"

namespace {

using testkit::usb::SimClassicAdapter;

const int kPorts = 8;

// The adapter's receive stream carries what the lines' far sides send, delivered once a round.
class ClassicPeer : public portsbench::Peer {
public:
    void Plug() override
    {
        SimClassicAdapter::Options o;
        o.bootType = 0;
        o.ports = kPorts;
        o.sizeCode = 15;    // 1024-byte transmit buffers
        o.creditStep = 64;  // credit goes back as the bytes leave
        adapter_ = std::make_shared<SimClassicAdapter>(o);
        std::string descriptor(960, '\0');
        descriptor[770] = 2;
        descriptor[776] = char(kPorts);
        adapter_->SetManufacturingDescriptor(descriptor);
        adapter_->Device()->Plug(0, {1});
    }
    void Unplug() override { adapter_->Device()->Unplug(); }
    void Send(int port, const std::string& bytes) override { adapter_->AddData(port, bytes); }
    void Round() override { adapter_->Deliver(); }
    std::string Line(int port) override { return adapter_->PortState(port).line; }
    bool Faultless() override { return adapter_->Faults().empty(); }
    double LineMs(size_t bytes) override { return double(adapter_->LineTimeMs(0, bytes)); }

private:
    std::shared_ptr<SimClassicAdapter> adapter_;
};

void BM_EightPortsFullDuplex(benchmark::State& state)
{
    ClassicPeer peer;
    portsbench::RunFullDuplex(state, {"USB\\VID_3B29&PID_0101", "TARNWICK_ZARK_PORT", kPorts, 230400, true}, peer);
}
BENCHMARK(BM_EightPortsFullDuplex)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
