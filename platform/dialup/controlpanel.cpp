/*
 * Runs a small text control panel for modems and COM port names. Run picks the applet from the
 * first argument, then either carries out one command or prints the lists and reads commands line
 * by line. Modem commands join the models found in the driver folder with ModemStore; port
 * commands join the devices present in a folder with the registry's port table. No lists are kept
 * between commands: each one reads the folders and the registry afresh. Commands report through
 * the output stream and return whether they succeeded, which becomes the exit status.
 */
#include "platform/dialup/controlpanel.h"

#include "platform/dialup/modeminf.h"
#include "platform/dialup/modemstore.h"
#include "platform/ipc/process.h"
#include "platform/registry/registry.h"
#include "platform/serial/comportmap.h"
#include "platform/system/fileapi.h"
#include "platform/system/folders.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/serial.h>
#include <strings.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <istream>
#include <ostream>
#include <set>

namespace platform::dialup {

const char* const ControlPanel::kDriverFolder = "C:\\WIRELESS.DRV";

namespace {

bool Same(const std::string& a, const char* b)
{
    return strcasecmp(a.c_str(), b) == 0;
}

bool StartsWith(const std::string& s, const char* prefix)
{
    return s.compare(0, std::char_traits<char>::length(prefix), prefix) == 0;
}

// A ttyS device is a port only when the kernel knows a UART behind it.
bool HasUart(const std::string& path)
{
    // O_NONBLOCK keeps the open from waiting for a carrier, and O_NOCTTY keeps the port from
    // becoming the process's controlling terminal.
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct serial_struct info {};
    bool ok = ioctl(fd, TIOCGSERIAL, &info) == 0 && info.type != PORT_UNKNOWN;
    close(fd);
    return ok;
}

struct ModelEntry {
    InfModel model;
    std::string file;
};

// The order matters: a model's place in this list, counted from 1, is the number that ListModems
// prints and "add" accepts. Files come in the order the search finds them, models in the order
// ModemInf gives them. A file that cannot be read adds nothing. Because "add" builds the list
// again, a printed number holds only while the folder is unchanged.
std::vector<ModelEntry> DriverModels()
{
    std::vector<ModelEntry> list;
    WIN32_FIND_DATAA data;
    const std::string folder = ControlPanel::kDriverFolder;
    HANDLE find = FindFirstFileA((folder + "\\*.INF").c_str(), &data);
    if (find == INVALID_HANDLE_VALUE)
        return list;
    do {
        std::vector<InfModel> models;
        if (ModemInf::Read(platform::system::HostPath(folder + "\\" + data.cFileName), models))
            for (const InfModel& m : models)
                list.push_back({m, data.cFileName});
    } while (FindNextFileA(find, &data));
    FindClose(find);
    return list;
}

void ListModems(std::ostream& out)
{
    out << "Installed modems:\n";
    std::vector<InstalledModem> modems = ModemStore::List();
    if (modems.empty())
        out << "  (none)\n";
    for (const InstalledModem& m : modems)
        out << "  " << m.attachedTo << "  " << m.friendlyName << "\n";
    out << "Models in " << ControlPanel::kDriverFolder << ":\n";
    std::vector<ModelEntry> models = DriverModels();
    if (models.empty())
        out << "  (none)\n";
    for (size_t i = 0; i < models.size(); ++i)
        out << "  " << i + 1 << "  " << models[i].model.name << " (" << models[i].file << ")\n";
}

bool ModemCommand(const std::vector<std::string>& words, std::ostream& out)
{
    if (words.size() == 3 && Same(words[0], "add")) {
        if (!ModemInf::IsPortName(words[2])) {
            out << "Not a port: " << words[2] << "\n";
            return false;
        }
        std::vector<ModelEntry> models = DriverModels();
        const ModelEntry* chosen = nullptr;
        char* end = nullptr;
        unsigned long n = std::strtoul(words[1].c_str(), &end, 10);
        // The whole word must be a number within the list: "2" picks models[1], while "2x", "0" or
        // a number past the end goes on to the comparison by name.
        if (end && *end == '\0' && n >= 1 && n <= models.size())
            chosen = &models[n - 1];
        // A model chosen by number is kept; otherwise the first name that matches, regardless of
        // case, wins. The pointer leads into models, so that vector must stay unchanged until
        // ModemOf has run.
        for (const ModelEntry& m : models)
            if (!chosen && Same(m.model.name, words[1].c_str()))
                chosen = &m;
        if (!chosen) {
            out << "No such model: " << words[1] << "\n";
            return false;
        }
        InstalledModem modem = ModemInf::ModemOf(chosen->model, words[2]);
        InstalledModem existing;
        // The check uses the friendly name that ModemOf made for this model and port, not the
        // model's name as typed.
        if (ModemStore::Find(modem.friendlyName, existing)) {
            out << "\"" << modem.friendlyName << "\" is installed already.\n";
            return false;
        }
        if (ModemStore::Install(modem) < 0) {
            out << "Could not install " << modem.friendlyName << "\n";
            return false;
        }
        out << "Installed " << modem.friendlyName << " on " << modem.attachedTo << "\n";
        return true;
    }
    // The name must arrive as a single word; one split at its spaces gives more than two words and
    // ends at the command help.
    if (words.size() == 2 && Same(words[0], "remove")) {
        if (!ModemStore::Remove(words[1])) {
            out << "No such modem: " << words[1] << "\n";
            return false;
        }
        out << "Removed " << words[1] << "\n";
        return true;
    }
    out << "Commands: add MODEL COMn, remove NAME, close\n";
    return false;
}

void ListPorts(const std::string& deviceFolder, std::ostream& out)
{
    out << "COM ports:\n";
    auto table = ControlPanel::PortTable();
    if (table.empty())
        out << "  (none)\n";
    // Collects the device paths that have a COM name, so the second list shows just the present
    // devices left over. The first list comes from the table alone and can name a device that is
    // not plugged in.
    std::set<std::string> named;
    for (const auto& p : table) {
        out << "  " << p.first << "  " << p.second << "\n";
        named.insert(p.second);
    }
    out << "Serial devices without a COM name:\n";
    bool any = false;
    for (const std::string& d : ControlPanel::PresentDevices(deviceFolder))
        if (!named.count(d)) {
            out << "  " << d << "\n";
            any = true;
        }
    if (!any)
        out << "  (none)\n";
}

bool PortCommand(const std::vector<std::string>& words, const std::string& deviceFolder,
                 std::ostream& out)
{
    if ((words.size() != 2 && words.size() != 3) || !Same(words[0], "assign")) {
        out << "Commands: assign DEVICE [COMn], close\n";
        return false;
    }
    const std::string& device = words[1];
    std::vector<std::string> present = ControlPanel::PresentDevices(deviceFolder);
    // The device must be spelled as PresentDevices returns it, folder included: with the folder
    // "/dev", "/dev/ttyUSB0" is found and "ttyUSB0" is not.
    if (std::find(present.begin(), present.end(), device) == present.end()) {
        out << "No serial device " << device << "\n";
        return false;
    }
    auto table = ControlPanel::PortTable();
    std::set<std::string> used;
    // One pass does two jobs: it refuses a device that already has a name, and gathers the names
    // in use for the checks below.
    for (const auto& p : table) {
        if (p.second == device) {
            out << device << " is " << p.first << " already.\n";
            return false;
        }
        used.insert(p.first);
    }
    std::string com;
    if (words.size() == 3) {
        if (!ComPortMap::ParseName(words[2], com)) {
            out << "Not a port: " << words[2] << "\n";
            return false;
        }
        // Compared one by one because names match regardless of case, which a lookup in the set
        // would not do.
        for (const std::string& u : used)
            if (Same(u, com.c_str())) {
                out << com << " is taken.\n";
                return false;
            }
    } else {
        // Takes the lowest free number: with COM1 and COM3 in use, the result is COM2. If all 255
        // are taken, com stays empty and the test below reports the failure.
        for (int n = 1; n <= 255 && com.empty(); ++n) {
            std::string name = "COM" + std::to_string(n);
            bool taken = false;
            for (const std::string& u : used)
                taken = taken || Same(u, name.c_str());
            if (!taken)
                com = name;
        }
    }
    if (com.empty() || ComPortMap::Register(com, device) != ERROR_SUCCESS) {
        out << "Could not name " << device << "\n";
        return false;
    }
    out << device << " is " << com << "\n";
    return true;
}

}  // namespace

// A folder that cannot be opened gives an empty list, the same as one without serial devices. USB
// devices are accepted by name alone; only ttyS names are opened and asked.
std::vector<std::string> ControlPanel::PresentDevices(const std::string& deviceFolder)
{
    std::vector<std::string> found;
    DIR* dir = opendir(deviceFolder.c_str());
    if (!dir)
        return found;
    while (dirent* e = readdir(dir)) {
        std::string name = e->d_name;
        std::string path = deviceFolder + "/" + name;
        if (StartsWith(name, "ttyUSB") || StartsWith(name, "ttyACM"))
            found.push_back(path);
        else if (StartsWith(name, "ttyS") && HasUart(path))
            found.push_back(path);
    }
    closedir(dir);
    // readdir promises no order, so sorting keeps the listing steady. It goes by characters:
    // "ttyUSB10" comes before "ttyUSB2".
    std::sort(found.begin(), found.end());
    return found;
}

// The registry has the device as the value's name and the COM name as its data; the pairs are
// turned round, COM name first. A key that cannot be opened counts as an empty table.
std::vector<std::pair<std::string, std::string>> ControlPanel::PortTable()
{
    std::vector<std::pair<std::string, std::string>> table;
    HKEY key;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, ComPortMap::kKey, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return table;
    for (DWORD i = 0;; ++i) {
        char name[1024];
        BYTE data[256];
        // RegEnumValueA overwrites both sizes with the lengths it found, so they are set again
        // each round. The data size is one byte short to leave room for the NUL added below, since
        // a stored string need not end in one.
        DWORD nameSize = sizeof name, dataSize = sizeof data - 1, type = 0;
        if (RegEnumValueA(key, i, name, &nameSize, nullptr, &type, data, &dataSize) !=
            ERROR_SUCCESS)
            break;
        if (type != REG_SZ)
            continue;
        data[dataSize] = 0;
        table.emplace_back(reinterpret_cast<const char*>(data), name);
    }
    RegCloseKey(key);
    return table;
}

const char* ControlPanel::Usage()
{
    return "usage: kelvo-control APPLET [COMMAND...]\n"
           "Our stand-in for the system's control panel (control.exe). Without a command the\n"
           "applet lists, then reads commands, one a line, until \"close\" or the input's end.\n"
           "  modem.cpl                    the installed modems and the models of C:\\WIRELESS.DRV\n"
           "  modem.cpl add MODEL COMn     installs a model (its number in the list, or its name)\n"
           "  modem.cpl remove NAME        removes an installed modem\n"
           "  sysdm.cpl, hdwwiz.cpl        the COM port table and the serial devices present\n"
           "  ... assign DEVICE [COMn]     gives a present device a COM name (the first free one)\n"
           "Exit status 0 done, 1 a command failed, 2 an unknown applet.\n"
           "  kelvo-control --help (or -h)  shows this and ends.\n";
}

int ControlPanel::Run(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
                      const std::string& deviceFolder)
{
    if (args.empty()) {
        out << "Applets: modem.cpl, sysdm.cpl, hdwwiz.cpl\n";
        return 2;
    }
    // The first argument names the applet and the rest are the command; the test for empty args
    // above makes begin() + 1 valid.
    std::vector<std::string> words(args.begin() + 1, args.end());
    bool modems = Same(args[0], "modem.cpl");
    if (!modems && Same(args[0], "sysdm.cpl")) {
        static const char* const kAddNew[] = {"add", "new", "hardware"};
        // The words "add new hardware" are only a prefix here. Alone they leave no command, so the
        // lists and the prompt follow; with "assign DEVICE" behind them, that command runs.
        if (words.size() >= 3 && Same(words[0], kAddNew[0]) && Same(words[1], kAddNew[1]) &&
            Same(words[2], kAddNew[2]))
            words.erase(words.begin(), words.begin() + 3);
    } else if (!modems && !Same(args[0], "hdwwiz.cpl")) {
        out << "No applet " << args[0] << " (applets: modem.cpl, sysdm.cpl, hdwwiz.cpl)\n";
        return 2;
    }
    auto command = [&](const std::vector<std::string>& w) {
        return modems ? ModemCommand(w, out) : PortCommand(w, deviceFolder, out);
    };
    // A command given as arguments runs once, without printing the lists or reading any input.
    if (!words.empty())
        return command(words) ? 0 : 1;
    if (modems)
        ListModems(out);
    else
        ListPorts(deviceFolder, out);
    // Flushed before the wait for input, so a program that drives this through a pipe sees the
    // lists before it must answer.
    out.flush();
    int code = 0;
    std::string line;
    while (std::getline(in, line)) {
        std::vector<std::string> w = platform::ipc::SplitCommandLine(line);
        if (w.empty())
            continue;
        if (Same(w[0], "close") || Same(w[0], "exit"))
            break;
        // A failure is remembered in the exit status but does not end the loop, and later
        // successes do not clear it. The lists are printed again only after a success, when they
        // may have changed.
        if (!command(w))
            code = 1;
        else if (modems)
            ListModems(out);
        else
            ListPorts(deviceFolder, out);
        out.flush();
    }
    return code;
}

}  // namespace platform::dialup
