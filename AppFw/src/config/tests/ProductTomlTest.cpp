// The product description file, read once all three configuration files are loaded.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>

#include <gtest/gtest.h>

#include "ConfigTestSupport.h"

namespace {

using configtest::ScratchRoot;
using configtest::TestStore;
using configtest::xml;
using testsupport::writeFile;
using namespace std::chrono_literals;

const char* const kUnitToml = "SQ12345678.toml";  // the scratch root's device id without blanks

// The [odd] table holds what must not be mirrored under product_toml: a key with a dot, a key with
// a blank, and a value that is no string.
const std::string kFullToml = R"([receiver]
vendor = "Velcor"
name = "Stellan Quor"
serial_number = "S-0001"
[system_board]
serial_number = "B-7"
revision = "1.2"
[mac_addresses]
mac_EoUSB = "02:00:00:00:00:01"
[peripheral]
radio = "TR489"
[id]
user_id = "42"
[odd]
"bad.name" = "x"
"a b" = "y"
count = 3
)";

// Members are public because the plain TESTs below derive a local struct from this fixture and use
// load, get, root and store from outside it.
class ProductToml : public ::testing::Test {
  public:
    // Writes the settings files first, then runs the three initialisations in order; the
    // description is imported only once the third file is loaded, so whatever a test plants must
    // be there before this call. A failed ASSERT returns from load alone, and the calling test
    // goes on.
    void load(const std::string& toml, const std::string& storedId = "", const std::string& caster = "") {
        writeFile(root.config("AppFwConfig.xml"),
                  xml("<flush_interval>0</flush_interval><product_toml><filepath>" + root.config("") +
                      "</filepath></product_toml>"));
        // Each field the import may fill starts as "old" (the memory size as 0), so a check can
        // tell a value that was written from one left alone. The stored id and the caster name are
        // the caller's, since both steer what is imported.
        writeFile(root.config("TolkConfig.xml"),
                  xml("<par><rcv><id>" + storedId +
                      "</id><vendor>old</vendor><model>old</model><sn>old</sn><mem>0</mem>"
                      "<ver><pwr><sn>old</sn><hw>old</hw></pwr><board>old</board></ver></rcv>"
                      "<net><mac><addr>old</addr></mac></net><com><c><id>old</id></c></com>"
                      "<ref><ant><id>old</id></ant></ref></par>"
                      "<app><ntrip><caster><name>" +
                      caster + "</name></caster></ntrip></app>"));
        writeFile(root.config("TolkPersistConfig.xml"), xml("<par/>"));
        // An empty text writes no file at all, which leaves the place free for a test that puts
        // something else there, such as a FIFO.
        if (!toml.empty()) {
            writeFile(root.config(kUnitToml), toml);
        }
        ASSERT_EQ(store.ConfigInitialize(root.config("AppFwConfig.xml")), 0);
        ASSERT_EQ(store.TolkInitialize(root.config("TolkConfig.xml")), 0);
        ASSERT_EQ(store.TolkPersistInitialize(root.config("TolkPersistConfig.xml")), 0);
    }
    // The return code is dropped: the preset text is there to keep a key that cannot be read apart
    // from one that is stored empty, as par.rcv.id is in several tests.
    std::string get(const std::string& key) {
        std::string value = "<missing>";
        store.getString(key, value);
        return value;
    }

    // Declared before the store, so it is destroyed after it: the folder's owner outlives the
    // store that uses its files.
    ScratchRoot root;
    TestStore store;
};

TEST_F(ProductToml, NewUnitImportsItsDescription) {
    load(kFullToml);
    EXPECT_EQ(get("par.rcv.vendor"), "Velcor");
    EXPECT_EQ(get("par.rcv.model"), "Stellan Quor");
    EXPECT_EQ(get("par.rcv.sn"), "S-0001");
    EXPECT_EQ(get("par.rcv.ver.pwr.sn"), "B-7");
    EXPECT_EQ(get("par.rcv.ver.pwr.hw"), "1.2");
    // Derived from name and revision: "Stellan Quor" and "1.2" lose the blank, go to upper case
    // and turn the dot into an underscore. The caster name below keeps its case and turns the
    // blank into a hyphen.
    EXPECT_EQ(get("par.rcv.ver.board"), "STELLANQUOR_1_2");
    EXPECT_EQ(get("par.net.mac.addr"), "02:00:00:00:00:01");
    EXPECT_EQ(get("par.com.c.id"), "/dev/modem/a;SATEL|TR489@115200");
    EXPECT_EQ(get("app.ntrip.caster.name"), "Stellan-Quor");
    // The stored id marks the unit as imported: a start that finds its own id here leaves the
    // description alone, as KnownUnitImportsNothingButTheUserId shows.
    EXPECT_EQ(get("par.rcv.id"), "SQ12345678");
    EXPECT_NE(get("par.rcv.mem"), "0");
    EXPECT_EQ(store.userId.load(), 42);
    EXPECT_EQ(get("product_toml.receiver.serial_number"), "S-0001");
    EXPECT_FALSE(store.has("product_toml.odd.count")) << "only strings are mirrored";
    EXPECT_FALSE(store.has("product_toml.odd.bad.name"));
    EXPECT_FALSE(store.has("product_toml.odd.a b"));
    // Both files were written.
    EXPECT_NE(testsupport::readFile(root.config("AppFwConfig.xml")).find("S-0001"), std::string::npos);
    EXPECT_NE(testsupport::readFile(root.config("TolkConfig.xml")).find("STELLANQUOR_1_2"),
              std::string::npos);
}

TEST_F(ProductToml, ParseErrorUsesDefaultsAndImportsAgainNextTime) {
    // The table header is never closed, so parsing fails. The defaults replace "old", while the id
    // stays empty and so lets the next start import.
    load("[receiver\nname = ");
    EXPECT_EQ(get("par.rcv.vendor"), "Velcor");
    EXPECT_EQ(get("par.rcv.model"), "Stellan Quor");
    EXPECT_EQ(get("par.rcv.id"), "") << "an unparsed file must not count as imported";
    EXPECT_NE(root.initLogText().find("Error loading toml file: "), std::string::npos);
}

// A FIFO in the product file's place holds no start: it is set aside with a line, and the unit
// starts as from a file that does not parse.
TEST_F(ProductToml, AFifoInItsPlaceIsSetAsideWithoutWaiting) {
    const std::string file = root.config(kUnitToml);
    ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
    auto loading = std::async(std::launch::async, [&] { load(""); });
    // Loading runs on its own thread because opening a FIFO for reading can block until a writer
    // comes. After 30 seconds the test opens and closes the writing end itself, which releases
    // such a reader; otherwise get() below would hang as well.
    if (loading.wait_for(30s) == std::future_status::timeout) {
        ::close(::open(file.c_str(), O_WRONLY | O_NONBLOCK));  // fails rather than hangs
        ADD_FAILURE() << "the start waited on the FIFO";
    }
    loading.get();
    EXPECT_EQ(get("par.rcv.vendor"), "Velcor");
    EXPECT_EQ(get("par.rcv.id"), "") << "not imported: the next start tries again";
    EXPECT_NE(root.initLogText().find(file + " is no regular file: set aside as " + file + ".damaged"),
              std::string::npos)
        << root.initLogText();
    // symlink_status looks at the name without opening it, so the check itself cannot wait on the
    // FIFO.
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(file + ".damaged")));
}

TEST_F(ProductToml, KnownUnitImportsNothingButTheUserId) {
    load(kFullToml, "SQ12345678", "Mine");
    EXPECT_EQ(get("par.rcv.vendor"), "old");
    EXPECT_EQ(get("app.ntrip.caster.name"), "Mine");
    EXPECT_EQ(store.userId.load(), 0) << "product_toml keys were never imported";
}

TEST_F(ProductToml, ExistingCasterNameIsKept) {
    // The empty stored id lets the import run, so it is the caster name already set that holds its
    // own value back; with an empty one, NewUnitImportsItsDescription gets "Stellan-Quor".
    load(kFullToml, "", "Mine");
    EXPECT_EQ(get("app.ntrip.caster.name"), "Mine");
}

// Unlike a file that does not parse, a missing one brings no defaults: the vendor stays "old".
TEST_F(ProductToml, MissingFileImportsNothing) {
    load("");
    EXPECT_EQ(get("par.rcv.vendor"), "old");
    EXPECT_EQ(get("par.rcv.id"), "");
    EXPECT_NE(root.initLogText().find("Toml file not found: "), std::string::npos);
}

TEST(ProductTomlId, IdsThatCouldLeaveTheFolderAreRefused) {
    for (const char* id : {"..", ".", "../config/x", "a/b", "a\nb"}) {
        // A test class needs a TestBody to be instantiated; the empty one gives each id a fresh
        // folder and store.
        struct Fixture : ProductToml {
            void TestBody() override {}
        } f;
        // Set before load, which is where the id is turned into a file name.
        f.store.idOverride = id;
        const std::filesystem::path toml = f.root.config(std::string(id) + ".toml");
        // The file is planted exactly where the id would lead, for "a/b" in a folder a made here,
        // so an id that was accepted would show up as the vendor "Evil".
        std::filesystem::create_directories(toml.parent_path());
        testsupport::writeFile(toml.string(), "[receiver]\nvendor = \"Evil\"\n");
        f.load("");
        EXPECT_EQ(f.get("par.rcv.vendor"), "old") << id;
        EXPECT_NE(f.root.initLogText().find("Receiver id unusable as a toml file name: "), std::string::npos)
            << id;
    }
}

TEST(ProductTomlRadio, RadioSelectsThePortDescription) {
    struct Case {
        const char* radio;  // nullptr: no entry
        const char* description;
    };
    // Case does not matter in the radio's name ("ALinco", "tr489"), an unknown one such as "N/A"
    // gets the TR4+ description, and no entry leaves the port as it was.
    for (const Case& c : {Case{"ALinco", "/dev/modem/a;Alinco|XE9030P@115200"},
                          Case{"Satel TR9", "/dev/modem/a;SATEL|TR9@115200"},
                          Case{"tr489", "/dev/modem/a;SATEL|TR489@115200"},
                          Case{"N/A", "/dev/modem/a;SATEL|TR4+@115200"}, Case{nullptr, "old"}}) {
        SCOPED_TRACE(c.radio ? c.radio : "absent");
        struct Fixture : ProductToml {
            void TestBody() override {}
        } f;
        // The case without a radio still writes a file that parses, so the import runs and only
        // the entry is missing.
        f.load(c.radio ? std::string("[peripheral]\nradio = \"") + c.radio + "\"\n"
                       : "[receiver]\nname = \"Q\"\n");
        EXPECT_EQ(f.get("par.com.c.id"), c.description);
    }
}

}  // namespace
