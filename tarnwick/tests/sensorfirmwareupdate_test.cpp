// Sensor firmware update against the driver with a simulated sensor adapter: ".rom" files
// written by the test's own script from the file layout, the adapter's memory after an update
// against the image the script computes, and the refusals and questions before and during it.
#include "tarnwick/sensorfirmwareupdate.h"

#include "platform/gui/messageboxscript.h"
#include "tarnwick/romimage.h"
#include "tarnwick/tests/toolsfixture.h"
#include "testkit/harness/testenv.h"

#include <wx/defs.h>

using kelvo::test::ReadFile;
using kelvo::test::TempPath;
using kelvo::test::WriteFile;
using testkit::usb::SimTiAdapter;

namespace {

// Drives SensorFirmwareUpdate against a simulated adapter and judges it by the adapter's memory,
// its count of memory writes and its restarts. Rom has the Python script build an input file,
// Values describes the adapter to the updater, and Sensor plugs in the simulated one, so in the
// update tests both must be given the same model, revision and version. CheckFile comes first and
// decides whether the file is accepted; Update then asks, writes and resets. Message boxes have to
// be queued before the call that shows them, in order of appearance.
std::string Script()
{
    return "python3 " + kelvo::test::SourceDir() + "/tarnwick/tests/romfiles.py";
}

// A ".rom" file by the script; args are its options.
std::string Rom(const std::string& name, const std::string& args)
{
    std::string path = TempPath(name);
    // EXPECT is used because an ASSERT cannot return from a function with a result. After a
    // failure the path is still returned, and the test goes on to fail at its own checks.
    EXPECT_EQ(0, kelvo::test::RunCommand(Script() + " rom " + path + " " + args)) << args;
    return path;
}

class UpdateTest : public ToolsTest {
protected:
    SensorFirmwareUpdate::Adapter Values(uint8_t model, uint8_t revision, int major, int minor)
    {
        SensorFirmwareUpdate::Adapter a;
        a.deviceNumber = 1;
        a.cpuRevision = revision;
        a.modelCode = model;
        // The number and the text below come from the same pair and cannot disagree: 1 and 4 give
        // 0x104 and "1.04.0".
        a.firmwareNumber = uint32_t(major * 256 + minor);
        char v[32];
        snprintf(v, sizeof v, "%d.%02d.%d", major, minor, 0);
        a.firmwareVersion = v;
        a.productName = "Lookhaven";
        return a;
    }
    // To be queued after CheckFile has run and before Update. With the default answer the update
    // goes ahead, so the box that reports its outcome has to be queued next.
    static void ExpectUpdateQuestion(const char* from, const char* to, int answer = wxOK)
    {
        MessageBoxScript::Expect(wxString::Format("Are you sure that you wish to update the Lookhaven firmware from "
                                                  "version %s to version %s?\n\nClick the OK button to continue, "
                                                  "otherwise click the Cancel button to exit.",
                                                  from, to),
                                 answer);
    }
    // Counts the matching control transfers in the device's trace. The count runs from the start
    // of that trace, so tests that expect an exact number use a newly plugged adapter.
    static size_t MemoryWrites(const std::shared_ptr<SimTiAdapter>& a)
    {
        size_t n = 0;
        for (auto& line : a->Device()->Trace().Lines("CTRL 40 93"))
            n += line.size() > 0;
        return n;
    }
};

}  // namespace

// The script works out the expected image from the memory before the update and the same file,
// independently of the C++ code. The cases vary the model, the revision, the file header and the
// padding.
TEST_F(UpdateTest, TheAdaptersMemoryAfterAnUpdateIsTheImageTheScriptComputes)
{
    struct Case {
        uint16_t product;
        uint8_t revision;
        const char* header;
        const char* pad;  // bytes after the records; a file over 16 KB is read to 0x4000
    } cases[] = {
        {0x020C, 2, "R", "0"},
        {0x020E, 2, "10", "0"},
        {0x0212, 2, "none", "0"},
        {0x020C, 3, "R", "0"},
        {0x020C, 2, "R", "9000"},
    };
    // The first case uses the SetUp that the framework has already run. Later cases tear down and
    // set up by hand so that each gets a new adapter with no earlier writes or restarts; the
    // framework tears down the last one.
    bool again = false;
    for (auto& c : cases) {
        SCOPED_TRACE(std::string("revision ") + char('0' + c.revision) + " header " + c.header + " pad " + c.pad);
        if (again) {
            TearDown();
            SetUp();
        }
        again = true;
        Load();
        // The model code is the low byte of the product id: 0x020C gives 0x0C.
        uint8_t model = uint8_t(c.product & 0xFF);
        auto a = Sensor(c.product, c.revision, 1, 4);
        // The image has to be read before the update, since the script needs it as its starting
        // point.
        std::string before = a->Eeprom(0, 0x4000);
        WriteFile(TempPath("before.bin"), before);
        char args[160];
        snprintf(args, sizeof args, "--model 0x%02X --rev %d --version 1.5 --header %s --pad %s", model, c.revision,
                 c.header, c.pad);
        std::string rom = Rom("new.rom", args);
        if (std::string(c.pad) != "0") {
            // Makes sure that the padded file really exceeds 16 KB; otherwise the case would not
            // reach the read limit.
            EXPECT_GT(ReadFile(rom).size(), 0x4000u);
        }
        ASSERT_EQ(0, kelvo::test::RunCommand(Script() + " apply " + TempPath("before.bin") + " " + rom + " " +
                                             TempPath("after.bin") + " --rev " + std::to_string(c.revision)));
        std::string expected = ReadFile(TempPath("after.bin"));
        ASSERT_EQ(0x4000u, expected.size());
        // If the two images were equal, an update that wrote nothing would pass the comparison
        // further down.
        ASSERT_TRUE(before != expected);

        SensorFirmwareUpdate update(Values(model, c.revision, 1, 4));
        ASSERT_TRUE(update.CheckFile(rom, "new.rom"));  // a newer version asks nothing
        EXPECT_EQ("1.05.0", update.FileVersionText());
        // Major * 256 + minor, as in Values: 1.5 gives 0x105.
        EXPECT_EQ(0x105u, update.FileVersionNumber());
        ExpectUpdateQuestion("1.04.0", "1.05.0");
        MessageBoxScript::Expect("Your Lookhaven firmware has been successfully updated to version: 1.05.0", wxOK);
        std::vector<std::string> status;
        std::vector<int> progress;
        EXPECT_TRUE(update.Update([&](const std::string& s) { status.push_back(s); },
                                  [&](int p) { progress.push_back(p); }));
        // Compared inside EXPECT_TRUE so that a failure does not print two 16 KB binary strings.
        EXPECT_TRUE(expected == a->Eeprom(0, 0x4000));
        EXPECT_EQ((std::vector<std::string>{"Firmware Update Status: Importing firmware file new.rom",
                                            "Firmware Update Status: Commencing handshake with Lookhaven",
                                            "Firmware Update Status: Updating Lookhaven firmware",
                                            "Firmware Update Status: Resetting Lookhaven",
                                            "Firmware Update Status: Firmware update successful!"}),
                  status);
        // One report for each 64-byte block: 0x4000 / 64 = 256. The last value is 99 and not 100,
        // which fits the index of the last block: 255 * 100 / 256 = 99 in whole numbers.
        ASSERT_EQ(256u, progress.size());
        EXPECT_EQ(0, progress.front());
        EXPECT_EQ(99, progress.back());
        // The restart is waited for because the simulated device may count it only after Update
        // has returned.
        EXPECT_TRUE(WaitFor([&] { return a->Restarts() == 1; }));
        EXPECT_EQ(256u, MemoryWrites(a));
    }
}

// Only CheckFile is called here, so one adapter serves every case, and its memory has to be
// unchanged at the end. A file for another model is refused outright on revision 2 but can be
// confirmed on revision 3; the same or a lower version needs a confirmation.
TEST_F(UpdateTest, RefusalsAndQuestionsBeforeTheUpdate)
{
    Load();
    auto a = Sensor(0x020C, 2, 1, 4);
    std::string before = a->Eeprom(0, 0x4000);
    const char* otherModel = "The file you have selected 'other.rom' is meant for a Lookhaven 12.\n\nThis firmware is "
                             "incompatible with your Lookhaven!\nThe firmware update will not be attempted.";
    const char* otherModelQuestion =
        "The file you have selected 'other.rom' is meant for a Lookhaven 12.\n\nAre you sure that you want to update "
        "your Lookhaven\nwith Lookhaven 12 firmware?\n\nIf you are sure that you wish to proceed with the update,\n"
        "then click the OK button to continue, otherwise click Cancel.";
    auto same = [](const char* file) {
        return wxString::Format("Your Lookhaven currently contains firmware version: 1.04.0, and you have\nselected "
                                "the file '%s' which contains firmware version: 1.04.0.\n\nYour Lookhaven is already "
                                "running this firmware version.\n\nIf you want to continue with the update click the "
                                "OK button, otherwise click Cancel.",
                                file);
    };
    const char* lower =
        "Your Lookhaven currently contains firmware version: 1.04.0, and you have\nselected the file 'old.rom' which "
        "contains firmware version: 1.03.0.\n\nIf you are sure that you wish to downgrade your Lookhaven firmware "
        "then\nclick the OK button to continue, otherwise click Cancel.";
    struct Case {
        const char* file;
        const char* args;
        // The revision told to the updater, separate from the --rev in args that shapes the file.
        // The last case sets them apart on purpose: a revision 3 file for a revision 2 adapter.
        int revision;
        // Text and answer of each expected box, in order. An empty list means that CheckFile must
        // decide without asking.
        std::vector<std::pair<wxString, int>> boxes;
        bool accepted;
    } cases[] = {
        {"other.rom", "--model 0x12 --rev 2 --version 1.5 --type-name 'Lookhaven 12'", 2, {{otherModel, wxOK}}, false},
        {"other.rom", "--model 0x12 --rev 3 --version 1.5 --type-name 'Lookhaven 12'", 3,
         {{otherModelQuestion, wxCANCEL}}, false},
        {"other.rom", "--model 0x12 --rev 3 --version 1.5 --type-name 'Lookhaven 12'", 3,
         {{otherModelQuestion, wxOK}}, true},
        {"same.rom", "--model 0x0C --rev 2 --version 1.4", 2, {{same("same.rom"), wxCANCEL}}, false},
        {"same.rom", "--model 0x0C --rev 2 --version 1.4", 2, {{same("same.rom"), wxOK}}, true},
        {"old.rom", "--model 0x0C --rev 2 --version 1.3", 2, {{lower, wxCANCEL}}, false},
        {"old.rom", "--model 0x0C --rev 2 --version 1.3", 2, {{lower, wxOK}}, true},
        {"new.rom", "--model 0x0C --rev 2 --version 2.0", 2, {}, true},
        // A revision 3 file has no version record of the other revisions' type.
        {"new.rom", "--model 0x0C --rev 3 --version 2.0", 2,
         {{"Unable to determine firmware version in file: new.rom!\n\nUnable to update Lookhaven firmware with this "
           "file.",
           wxOK}},
         false},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " " + c.args);
        std::string rom = Rom(c.file, c.args);
        for (auto& box : c.boxes)
            MessageBoxScript::Expect(box.first, box.second);
        SensorFirmwareUpdate update(Values(0x0C, uint8_t(c.revision), 1, 4));
        EXPECT_EQ(c.accepted, update.CheckFile(rom, c.file));
        // Checking and installing again in each pass reports an unused box under its own case and
        // starts the next one with an empty script.
        MessageBoxScript::CheckDone();
        MessageBoxScript::Install([](const std::string& f) { ADD_FAILURE() << f; });
    }

    // Files that cannot serve: missing, empty, without the records the checks need, and cut
    // inside the firmware's version record.
    std::string good = ReadFile(Rom("good.rom", "--model 0x0C --rev 2 --version 1.5"));
    WriteFile(TempPath("empty.rom"), "");
    // The length 3 is passed explicitly because the literal contains a zero byte, at which a plain
    // C string would end.
    WriteFile(TempPath("nodesc.rom"), "R" + std::string(1, '\0') + std::string("\x01\x07\x00", 3) + std::string(8, '\0'));
    // The result is signed and has to be checked before it is used: a negative offset cast to
    // size_t would become a huge position.
    long versionRecord = RomImage::FindRomRecord(reinterpret_cast<const uint8_t*>(good.data()), good.size(), 0xF2);
    ASSERT_GT(versionRecord, 0);
    // Keeps everything up to the record and its first 100 bytes, so the search can still find the
    // record although its end is gone.
    WriteFile(TempPath("cut.rom"), good.substr(0, size_t(versionRecord) + 100));
    struct Bad {
        const char* file;
        const char* caption;
        const char* text;
    } bad[] = {
        {"missing.rom", "File Open", "Unable to open firmware file: missing.rom!\n\nUnable to update Lookhaven firmware with this file."},
        {"empty.rom", "File Read", "Unable to read from firmware file: empty.rom!\n\nUnable to update Lookhaven firmware with this file."},
        {"nodesc.rom", "Firmware Update", "Unable to determine the Device Type in file: nodesc.rom!\n\nUnable to update Lookhaven firmware with this file."},
        {"cut.rom", "Firmware Update", "Unable to determine firmware version in file: cut.rom!\n\nUnable to update Lookhaven firmware with this file."},
    };
    for (auto& b : bad) {
        SCOPED_TRACE(b.file);
        MessageBoxScript::Expect(b.text, wxOK);
        SensorFirmwareUpdate update(Values(0x0C, 2, 1, 4));
        EXPECT_FALSE(update.CheckFile(TempPath(b.file), b.file));
        // The list is read before the script is installed again. Exactly one box per pass also
        // shows that CheckFile stops at the first problem.
        auto shown = MessageBoxScript::Shown();
        ASSERT_EQ(1u, shown.size());
        EXPECT_EQ(b.caption, shown[0].caption);
        MessageBoxScript::CheckDone();
        MessageBoxScript::Install([](const std::string& f) { ADD_FAILURE() << f; });
    }
    EXPECT_EQ(0u, MemoryWrites(a));
    EXPECT_TRUE(before == a->Eeprom(0, 0x4000));
}

// CheckFile accepts these files, because the record lengths are compared only in Update, after the
// question. The comparison has to come before the first write, or a mismatch would leave the
// adapter with part of a new image.
TEST_F(UpdateTest, RecordsOfDifferentLengthsWriteNothingAndCancelWritesNothing)
{
    Load();
    auto a = Sensor(0x020C, 2, 1, 4);
    std::string before = a->Eeprom(0, 0x4000);
    std::string rom = Rom("long.rom", "--model 0x0C --rev 2 --version 1.5 --size 0x2001");
    SensorFirmwareUpdate update(Values(0x0C, 2, 1, 4));
    ASSERT_TRUE(update.CheckFile(rom, "long.rom"));
    // After Cancel the same object can be used again: the second Update repeats the question and
    // only then reaches the length check.
    ExpectUpdateQuestion("1.04.0", "1.05.0", wxCANCEL);
    EXPECT_FALSE(update.Update());
    ExpectUpdateQuestion("1.04.0", "1.05.0");
    MessageBoxScript::Expect("There is a mismatch in the size of the firmware image to be updated!\n\nUnable to "
                             "update firmware at this time.",
                             wxOK);
    EXPECT_FALSE(update.Update());
    EXPECT_EQ(0u, MemoryWrites(a));
    EXPECT_TRUE(before == a->Eeprom(0, 0x4000));
    // No restart either, as the adapter still runs its old firmware.
    EXPECT_EQ(0, a->Restarts());

    // On CPU revision 3 the version records must match in length as well: a longer one would
    // run over the record after the adapter's.
    TearDown();
    // The second half needs a revision 3 adapter, so the fixture is rebuilt and the counts of the
    // first adapter do not carry over.
    SetUp();
    Load();
    auto b = Sensor(0x020C, 3, 1, 4);
    std::string imageBefore = b->Eeprom(0, 0x4000);
    // Here only the version record is made longer, which separates this check from the image size
    // tested above.
    std::string rom3 = Rom("v3.rom", "--model 0x0C --rev 3 --version 1.5 --version-extra 3");
    SensorFirmwareUpdate update3(Values(0x0C, 3, 1, 4));
    ASSERT_TRUE(update3.CheckFile(rom3, "v3.rom"));
    ExpectUpdateQuestion("1.04.0", "1.05.0");
    MessageBoxScript::Expect("There is a mismatch in the size of the firmware image to be updated!\n\nUnable to "
                             "update firmware at this time.",
                             wxOK);
    EXPECT_FALSE(update3.Update());
    EXPECT_EQ(0u, MemoryWrites(b));
    EXPECT_TRUE(imageBefore == b->Eeprom(0, 0x4000));
}

// Each block is read back after its write, and the first difference ends the update. Blocks
// already written are not restored.
TEST_F(UpdateTest, AReadBackThatDiffersStopsTheUpdateAtItsBlock)
{
    Load();
    auto a = Sensor(0x020C, 2, 1, 4);
    std::string before = a->Eeprom(0, 0x4000);
    a->SetStuckMemory(0x1010, 4);  // inside block 64 (0x1000-0x103F)
    std::string rom = Rom("new.rom", "--model 0x0C --rev 2 --version 1.5");
    SensorFirmwareUpdate update(Values(0x0C, 2, 1, 4));
    ASSERT_TRUE(update.CheckFile(rom, "new.rom"));
    ExpectUpdateQuestion("1.04.0", "1.05.0");
    MessageBoxScript::Expect("An error occured while updating the Lookhaven firmware!\n\nThe firmware update has "
                             "failed, please contact a technical support representative.",
                             wxOK);
    std::vector<int> progress;
    // The status callback may be null; progress is reported all the same.
    EXPECT_FALSE(update.Update(nullptr, [&](int p) { progress.push_back(p); }));
    // Blocks 0 to 63 passed and were reported. Block 64 was written, which makes the 65th write,
    // but its read-back failed before it could be reported.
    EXPECT_EQ(64u, progress.size());
    EXPECT_EQ(65u, MemoryWrites(a));
    // The memory below the failed block already holds new data, so it must differ from the old
    // image.
    EXPECT_TRUE(before.substr(0, 0x1000) != a->Eeprom(0, 0x1000));
    // Block 64 ends at 0x103F; from 0x1040 on, nothing may have been touched.
    EXPECT_TRUE(before.substr(0x1040) == a->Eeprom(0x1040, 0x4000 - 0x1040));
    // A partly written image must not be started by a reset.
    EXPECT_EQ(0, a->Restarts());
}

// The driver is loaded but no adapter is plugged in. CheckFile still succeeds, since it works from
// the file and the given values alone; the missing adapter shows only when Update tries to open
// it, after the question has been confirmed.
TEST_F(UpdateTest, AnAdapterThatCannotBeOpenedIsReported)
{
    Load();
    std::string rom = Rom("new.rom", "--model 0x0C --rev 2 --version 1.5");
    SensorFirmwareUpdate update(Values(0x0C, 2, 1, 4));
    ASSERT_TRUE(update.CheckFile(rom, "new.rom"));
    ExpectUpdateQuestion("1.04.0", "1.05.0");
    MessageBoxScript::Expect("Unable to open a handle to your Lookhaven!\n\nUnable to update firmware at this time.",
                             wxOK);
    EXPECT_FALSE(update.Update());
}
