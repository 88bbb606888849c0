/*
 * Checks how COM numbers 1 to 100 become device paths, with a temporary folder in place of /dev
 * and the settings in memory, so the results do not depend on the ports of the machine. Entries
 * saved as COMn under [Ports] go through StoredPortSettings to the PortResolver, which then gives
 * the free numbers, lowest first, to the ttyS, ttyUSB and ttyACM nodes it finds. The tests change
 * the folder or the store after the resolver is built and ask again, so both must outlive it and
 * be looked at anew.
 */
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <filesystem>
#include <fstream>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "platform/PortResolver.h"
#include "platform/StoredSerialLayer.h"
#include "tests/support/Recorders.h"

namespace fs = std::filesystem;

namespace {

// A stand-in for /dev: the resolver only asks whether a node exists.
class FakeDevTree {
 public:
  // A constructor cannot use ASSERT, which returns from the function, so a folder that could not
  // be made is only reported here.
  FakeDevTree() { EXPECT_TRUE(dir_.isValid()); }
  // An empty name gives the folder itself with a slash at its end, the form in which the tests
  // pass it to the resolver.
  std::string path(const std::string& name) const { return dir_.path().toStdString() + "/" + name; }
  // A plain file will do as a node. Parent folders are made first, so names such as serial/by-id/x
  // work as well.
  void add(const std::string& name) {
    fs::create_directories(fs::path(path(name)).parent_path());
    std::ofstream(path(name)).put('\0');
  }
  // The target is also a name within the tree and is stored as a full path, so the link works from
  // whatever subfolder it lies in.
  void link(const std::string& name, const std::string& target) {
    fs::create_directories(fs::path(path(name)).parent_path());
    fs::create_symlink(path(target), path(name));
  }
  void remove(const std::string& name) { fs::remove(path(name)); }

 private:
  QTemporaryDir dir_;
};

struct ResolveCase {
  const char* name;
  std::vector<std::string> nodes;
  std::map<int, std::string> overrides;  // "@x" stands for node x of the tree
  std::map<int, std::string> expected;   // same notation; unlisted: no device
};

void PrintTo(const ResolveCase& c, std::ostream* os) { *os << c.name; }

class ResolverTable : public ::testing::TestWithParam<ResolveCase> {};

TEST_P(ResolverTable, MapsNumbersToDevices) {
  const ResolveCase& c = GetParam();
  FakeDevTree tree;
  for (const auto& n : c.nodes) tree.add(n);
  // rfind with position 0 only matches at the start, so "@ttyS0" becomes the node's full path
  // while "/dev/pts/7" stays as it is.
  auto expand = [&](const std::string& v) { return v.rfind('@', 0) == 0 ? tree.path(v.substr(1)) : v; };

  testsupport::MemorySettingsStore settings;
  for (const auto& [n, v] : c.overrides) settings.save("qv64k", "Ports", QString("COM%1").arg(n), QString::fromStdString(expand(v)));
  // Another program's section is not ours.
  settings.save("other", "Ports", "COM1", "/dev/null");
  platform::StoredPortSettings ports(settings, "qv64k");
  platform::PortResolver resolver(ports, tree.path(""));

  std::map<int, std::string> want;
  for (const auto& [n, v] : c.expected) want[n] = expand(v);
  std::map<int, std::string> got;
  for (const platform::PortMapping& m : resolver.mapping()) {
    got[m.port] = m.device;
    // The flag must be set for exactly the numbers that have an entry, and not for those filled
    // from the folder.
    EXPECT_EQ(m.fromSettings, c.overrides.count(m.port) == 1) << "COM" << m.port;
  }
  EXPECT_EQ(got, want);
  // Goes one past the range at both ends: 0 and 101 must give no device. For the rest, resolve has
  // to agree with the list from mapping.
  for (int n = 0; n <= 101; ++n) {
    auto it = want.find(n);
    EXPECT_EQ(resolver.resolve(n), it == want.end() ? std::string() : it->second) << "COM" << n;
  }
}

// In the second case ttyS2 is missing, so ttyS3 gets no number and COM3 goes to ttyUSB0; ttyXYZ0
// belongs to no known family. With overrides on 2 and 4, ttyUSB0 is already COM4's and is not
// given out twice, so ttyS0, ttyS1 and ttyACM0 take the free numbers 1, 3 and 5.
INSTANTIATE_TEST_SUITE_P(
    Trees, ResolverTable,
    ::testing::Values(
        ResolveCase{"empty_tree", {}, {}, {}},
        ResolveCase{"wine_order_stops_at_gaps",
                    {"ttyS0", "ttyS1", "ttyS3", "ttyUSB0", "ttyUSB2", "ttyACM0", "ttyACM1", "ttyXYZ0"},
                    {},
                    {{1, "@ttyS0"}, {2, "@ttyS1"}, {3, "@ttyUSB0"}, {4, "@ttyACM0"}, {5, "@ttyACM1"}}},
        ResolveCase{"family_without_node_zero_is_skipped",
                    {"ttyS1", "ttyUSB1", "ttyACM0"}, {}, {{1, "@ttyACM0"}}},
        ResolveCase{"overrides_take_numbers_and_devices",
                    {"ttyS0", "ttyS1", "ttyUSB0", "ttyACM0"},
                    {{2, "/dev/pts/7"}, {4, "@ttyUSB0"}},
                    {{1, "@ttyS0"}, {2, "/dev/pts/7"}, {3, "@ttyS1"}, {4, "@ttyUSB0"}, {5, "@ttyACM0"}}},
        ResolveCase{"override_to_missing_path_still_names_the_port",
                    {"ttyS0"}, {{1, "/nonexistent/ttyQ9"}}, {{1, "/nonexistent/ttyQ9"}, {2, "@ttyS0"}}},
        ResolveCase{"override_at_the_top", {"ttyACM0"}, {{100, "@ttyACM0"}}, {{100, "@ttyACM0"}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PortResolver, OverrideThroughLinkOrBareNameSkipsTheNode) {
  FakeDevTree tree;
  tree.add("ttyS0");
  tree.add("ttyUSB0");
  tree.add("ttyUSB1");
  tree.link("serial/by-id/usb-adapter-if00", "ttyUSB0");
  testsupport::MemorySettingsStore settings;
  // The entry names the link, not the node. The resolver has to follow it to see that ttyUSB0 is
  // in use, or the same adapter would appear as COM2 too.
  settings.save("qv64k", "Ports", "COM7", QString::fromStdString(tree.path("serial/by-id/usb-adapter-if00")));
  settings.save("qv64k", "Ports", "COM8", "  ttyUSB1  ");  // bare name: a node of the device folder
  platform::StoredPortSettings ports(settings, "qv64k");
  platform::PortResolver resolver(ports, tree.path(""));

  EXPECT_EQ(resolver.resolve(1), tree.path("ttyS0"));
  EXPECT_EQ(resolver.resolve(2), "");  // ttyUSB0 is COM7's, ttyUSB1 COM8's
  // The path comes back as the user entered it, not as the node behind the link.
  EXPECT_EQ(resolver.resolve(7), tree.path("serial/by-id/usb-adapter-if00"));
  // The blanks around the entry are gone and the device folder is put in front.
  EXPECT_EQ(resolver.resolve(8), tree.path("ttyUSB1"));
}

TEST(PortResolver, FindsAnAdapterPluggedInLaterAndForgetsAPulledOne) {
  FakeDevTree tree;
  tree.add("ttyS0");
  testsupport::MemorySettingsStore settings;
  platform::StoredPortSettings ports(settings, "qv64k");
  // The folder now ends in two slashes; the paths returned must still have just one.
  platform::PortResolver resolver(ports, tree.path("") + "/");
  // An empty answer must not be remembered, since the next lines expect the same number to find a
  // device.
  EXPECT_EQ(resolver.resolve(2), "");
  tree.add("ttyUSB0");
  EXPECT_EQ(resolver.resolve(2), tree.path("ttyUSB0"));
  tree.remove("ttyUSB0");
  tree.add("ttyACM0");
  // The number belongs to the place in the order, not to a device: with ttyUSB0 gone, ttyACM0
  // moves up to COM2.
  EXPECT_EQ(resolver.resolve(2), tree.path("ttyACM0"));
}

TEST(PortResolver, ReadsPortsAfreshWhenNotCaching) {
  FakeDevTree tree;
  tree.add("ttyS0");
  testsupport::MemorySettingsStore settings;
  platform::StoredPortSettings ports(settings, "qv64k");
  platform::PortResolver resolver(ports, tree.path(""));
  // Entries may otherwise be kept for a while. With 0 each call reads them again, so a save shows
  // in the very next resolve.
  resolver.setOverrideCacheMs(0);
  EXPECT_EQ(resolver.resolve(1), tree.path("ttyS0"));
  settings.save("qv64k", "Ports", "COM1", "/dev/pts/3");
  EXPECT_EQ(resolver.resolve(1), "/dev/pts/3");
  // COM1 is taken by the entry now, so ttyS0 moves to the next free number.
  EXPECT_EQ(resolver.resolve(2), tree.path("ttyS0"));
  settings.save("qv64k", "Ports", "COM1", "");  // an empty entry is no entry
  EXPECT_EQ(resolver.resolve(1), tree.path("ttyS0"));
}

}  // namespace
