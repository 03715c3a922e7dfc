// Every program a user runs, started as the user starts it (from the build folder), with
// "--help" and "-h": the usage on standard output, status 0, and nothing started or touched: no
// display is set, and a fresh home, platform root, runtime and temporary folder stay empty.
// Then wrong values, each refused with the valid ones named.
#include "testkit/harness/testenv.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

extern char** environ;

namespace {

using kelvo::test::ReadFile;
using kelvo::test::TempPath;

struct Outcome {
    int status = -1;  // exit status; -1 killed or did not end
    std::string out;
    std::string err;
    std::vector<std::string> touched;  // what appeared in the fresh folders
};

void ListEntries(const std::string& folder, const std::string& shown, std::vector<std::string>& into)
{
    DIR* dir = opendir(folder.c_str());
    if (!dir)
        return;
    while (dirent* e = readdir(dir)) {
        std::string name = e->d_name;
        if (name == "." || name == "..")
            continue;
        into.push_back(shown + "/" + name);
        ListEntries(folder + "/" + name, shown + "/" + name, into);
    }
    closedir(dir);
}

// Runs the program with the arguments in an environment of fresh, empty folders and without a
// display, and waits for it to end.
Outcome RunProgram(const std::string& program, const std::vector<std::string>& args)
{
    static int count = 0;
    const std::string fresh = TempPath("fresh" + std::to_string(++count));
    const char* const folders[] = {"home", "root", "run", "tmp"};
    mkdir(fresh.c_str(), 0700);
    for (const char* f : folders)
        mkdir((fresh + "/" + f).c_str(), 0700);
    std::vector<std::string> env = {"HOME=" + fresh + "/home", "KELVO_PLATFORM_ROOT=" + fresh + "/root",
                                    "XDG_RUNTIME_DIR=" + fresh + "/run", "TMPDIR=" + fresh + "/tmp"};
    for (char** e = environ; *e; ++e) {
        std::string var = *e;
        for (const char* keep : {"PATH=", "LANG=", "ASAN_OPTIONS=", "UBSAN_OPTIONS=", "LSAN_OPTIONS=",
                                 "TSAN_OPTIONS="})
            if (var.rfind(keep, 0) == 0)
                env.push_back(var);
    }
    std::vector<std::string> argv = {program};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> argp, envp;
    for (std::string& a : argv)
        argp.push_back(&a[0]);
    argp.push_back(nullptr);
    for (std::string& e : env)
        envp.push_back(&e[0]);
    envp.push_back(nullptr);
    const std::string outPath = fresh + ".out", errPath = fresh + ".err";
    pid_t pid = fork();
    if (pid == 0) {
        int in = open("/dev/null", O_RDONLY);
        int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (in < 0 || out < 0 || err < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0)
            _exit(126);
        execve(argp[0], argp.data(), envp.data());
        _exit(127);
    }
    Outcome run;
    if (pid < 0) {
        ADD_FAILURE() << "cannot start " << program;
        return run;
    }
    int status = kelvo::test::WaitForExit(pid, 60000);
    if (status == -1) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        ADD_FAILURE() << program << " did not end";
    } else if (WIFEXITED(status)) {
        run.status = WEXITSTATUS(status);
    }
    run.out = ReadFile(outPath);
    run.err = ReadFile(errPath);
    for (const char* f : folders)
        ListEntries(fresh + "/" + f, f, run.touched);
    return run;
}

std::string Joined(const std::vector<std::string>& list)
{
    std::string text;
    for (const std::string& s : list)
        text += s + "\n";
    return text;
}

struct Program {
    const char* path;
    bool shortForm;                 // "-h" asks for the usage too
    std::vector<const char*> words; // what the usage must mention
};

const Program kPrograms[] = {
    {PROGRAM_KELVO, true, {"usage: kelvo [WORD]", "  go ", "  kill ", "  dialup ", "  status ", "exit"}},
    {PROGRAM_TARNSER_HOST, true,
     {"usage: tarnser-host", "--adapter", "--usb", "--pty", "plug ADAPTER", "serial=", "ports=", "at=",
      "sensor=", "power=", "plug=NAME", "db9, db25, rj12, rj45 or rs422"}},
    {PROGRAM_DIALPREP_PROGRAM, true, {"usage: dialprep", "display"}},
    {PROGRAM_TARNWICK64, true, {"usage: tarnwick64 [uninstall [reboot]]", "display"}},
    {PROGRAM_TARNWICK, true, {"usage: Tarnwick [uninstall [reboot]]"}},
    {PROGRAM_TOLVIMAR_PROGRAM, false, {"usage: tolvimar", "/P PORTS", "/R RATE", "/F FILE", "/B", "57600"}},
    {PROGRAM_GATEWAY_SIM, true, {"usage: gateway-sim", "--port", "--account", "--listen"}},
    {PROGRAM_PHONE_SIM, true, {"usage: phone-sim MODEL COMn", "--line", "--answer", "Iridium", "busy"}},
    {PROGRAM_KELVO_CONTROL, true, {"usage: kelvo-control", "modem.cpl", "sysdm.cpl", "hdwwiz.cpl", "assign"}},
    {PROGRAM_DORVANE, true, {"usage: dorvane INF COMn HWID"}},
    {PROGRAM_KELVO_DIALUP_SETUP, true, {"usage: kelvo-dialup-setup", "pppd"}},
    {PROGRAM_KELVO_RUNPREP, true, {"usage: kelvo-runprep PROGRAM_FOLDER SPOOL_PARENT POP3_PORT SMTP_PORT"}},
    {PROGRAM_NOTEPAD_STANDIN, true, {"usage: notepad FILE"}},
    {PROGRAM_KELVO_SETUP_INSTALL, true, {"usage: kelvo-setup-install MODULE_FOLDER [FIRMWARE_WIZARD]"}},
};

}  // namespace

TEST(ProgramUsage, EveryProgramAnswersHelpWithItsUsageAndTouchesNothing)
{
    for (const Program& p : kPrograms) {
        std::vector<const char*> forms = {"--help"};
        if (p.shortForm)
            forms.push_back("-h");
        std::string first;
        for (const char* form : forms) {
            SCOPED_TRACE(std::string(p.path) + " " + form);
            Outcome run = RunProgram(p.path, {form});
            EXPECT_EQ(0, run.status) << run.err;
            EXPECT_EQ("", run.err);
            for (const char* word : p.words)
                EXPECT_NE(std::string::npos, run.out.find(word)) << "no \"" << word << "\" in\n" << run.out;
            EXPECT_TRUE(run.touched.empty()) << Joined(run.touched);
            if (first.empty())
                first = run.out;
            EXPECT_EQ(first, run.out) << "-h gives what --help gives";
        }
    }
}

// "-h" is one of the firmware wizard's own options (the H flag, which changes nothing): it keeps
// that meaning, so without a display it is a run that lacks its ports, as before.
TEST(ProgramUsage, TheFirmwareWizardKeepsItsOwnH)
{
    Outcome run = RunProgram(PROGRAM_TOLVIMAR_PROGRAM, {"-h"});
    EXPECT_EQ(1, run.status);
    EXPECT_EQ("", run.out);
    EXPECT_NE(std::string::npos, run.err.find("give /P ports /R rate /F file")) << run.err;
    // After /F, "--help" is the file option's value as any option-like text is (without its
    // first sign): no usage, and a HEX file that is not there.
    run = RunProgram(PROGRAM_TOLVIMAR_PROGRAM, {"/P", "3", "/R", "9600", "/F", "--help"});
    EXPECT_EQ(1, run.status);
    EXPECT_NE(std::string::npos, run.err.find("Unable to open .HEX file: -help")) << run.err;
}

TEST(ProgramUsage, AWrongValueIsRefusedWithTheValidOnesNamed)
{
    struct Case {
        const char* path;
        std::vector<std::string> args;
        int status;
        const char* named;  // on standard error, or standard output where the program lists there
    } cases[] = {
        {PROGRAM_TARNSER_HOST, {"--adapter", "classic:plug=db10"}, 2, "(plug: db9, db25, rj12, rj45 or rs422)"},
        {PROGRAM_TARNSER_HOST, {"--adapter", "ti:sensor=7"}, 2, "(sensor: 2 or 3, on a ti adapter)"},
        {PROGRAM_TARNSER_HOST, {"--adapter", "classic:colour=red"}, 2,
         "(serial, vid, pid, ports, at, sensor, power or plug)"},
        {PROGRAM_TARNSER_HOST, {"--adapter", "usb"}, 2, "(classic or ti)"},
        {PROGRAM_TARNSER_HOST, {"--verbose"}, 2, "plug=NAME    a loopback plug on every port"},
        {PROGRAM_PHONE_SIM, {"Nokia", "COM3"}, 2, "MODEL: Iridium Gsp1600"},
        {PROGRAM_PHONE_SIM, {"Iridium", "COM3", "ringing"}, 2, "[connect|busy|nocarrier]"},
        {PROGRAM_KELVO_CONTROL, {"desk.cpl"}, 2, "(applets: modem.cpl, sysdm.cpl, hdwwiz.cpl)"},
        {PROGRAM_KELVO_RUNPREP, {"a", "b", "1110", "70000"}, 2, "POP3_PORT SMTP_PORT"},
    };
    for (const Case& c : cases) {
        std::string line = c.path;
        for (const std::string& a : c.args)
            line += " " + a;
        SCOPED_TRACE(line);
        Outcome run = RunProgram(c.path, c.args);
        EXPECT_EQ(c.status, run.status);
        EXPECT_NE(std::string::npos, (run.err + run.out).find(c.named)) << run.err << run.out;
        EXPECT_TRUE(run.touched.empty()) << Joined(run.touched);
    }
}
