// Four COM ports of a simulated TI adapter moving 1 MB each way at 460800 baud: the virtual time
// the transfer takes against the line time (aim: within 3 %), and processor time per megabyte.
//   build/bench/kelvo_tiports_bench --benchmark_counters_tabular=true
#include "bench/portsbench.h"
#include "driver/ti/ti.h"
#include "testkit/usb/simtiadapter.h"

#include <memory>
#include <string>

namespace {

using testkit::usb::SimTiAdapter;

const int kPorts = 4;
const ULONG kBaud = 460800;

// The lines' far sides send at once; a port is done when its line has carried all it sent.
class TiPeer : public portsbench::Peer {
public:
    void Plug() override
    {
        adapter_ = std::make_shared<SimTiAdapter>(SimTiAdapter::Options());
        adapter_->Device()->Plug(0, {1});
    }
    void Unplug() override { adapter_->Device()->Unplug(); }
    void Send(int port, const std::string& bytes) override { adapter_->LineInput(port, bytes); }
    bool LineBusy(int port, size_t total) override { return adapter_->PortState(port).line.size() < total; }
    std::string Line(int port) override { return adapter_->PortState(port).line; }
    bool Faultless() override { return adapter_->Faults().empty(); }
    double LineMs(size_t bytes) override { return double(bytes) * 10 * 1000 / kBaud; }

private:
    std::shared_ptr<SimTiAdapter> adapter_;
};

void BM_FourTiPortsFullDuplex(benchmark::State& state)
{
    TiPeer peer;
    portsbench::RunFullDuplex(state, {"USB\\VID_3B29&PID_0201", "TARNWICK_SERIAL_PORT", kPorts, kBaud, false}, peer);
}
BENCHMARK(BM_FourTiPortsFullDuplex)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
