// The service's config: what it takes, and every refusal naming its field.
#include <gtest/gtest.h>

#include <fstream>

#include "serve/ServeConfig.h"
#include "tests/support/TempDir.h"

namespace {

// Station 1, 5 and 9 are on both lines, which is taken because rack2 has a listener of its own.
// The paths mix relative and absolute ones, and the ports mix a COM name with a URL, so that both
// forms are covered by one text.
const char kGood[] = R"({ "format": "qv64k-serve", "version": 1,
  "lines": [ { "name": "rack1", "port": "COM3", "baud": 9600, "parity": "none", "stop_bits": 1,
               "stations": "1-16", "period_ms": 1000 },
             { "name": "rack2", "port": "mbtcp://10.0.0.5:502", "baud": 19200, "parity": "even", "stop_bits": 2,
               "stations": "1,5,9", "period_ms": 500, "modbus_tcp_listen": "127.0.0.1:1503" } ],
  "modbus_tcp": { "listen": "127.0.0.1:1502" },
  "mqtt": { "host": "broker", "port": 8883, "prefix": "plant/qv64k", "client_id": "qv64k-pc1",
            "username": "pc1", "password_file": "secret/pw", "discovery": true, "publish": "every_poll",
            "deadband": 0.5, "tls": { "ca_file": "/etc/ssl/ca.pem" } },
  "history": { "path": "history.sqlite", "keep_days": 30 } })";

// The third argument is the folder that relative paths are resolved against: "secret/pw" becomes
// /etc/qv64k/secret/pw, while the absolute ca_file stays as written.
TEST(ServeConfig, AGoodConfigWithPathsRelativeToItsFile) {
  auto c = serve::parseServeConfig(kGood, "serve.json", "/etc/qv64k");
  ASSERT_TRUE(c.ok()) << c.error().message;
  ASSERT_EQ(c->lines.size(), 2u);
  // A COM name is turned into its number; the mbtcp URL of the second line is kept as a path
  // instead.
  EXPECT_EQ(c->lines[0].port.number, 3);
  EXPECT_FALSE(c->lines[0].port.isPath);
  // Both ends of a range count: "1-16" gives 16 stations.
  EXPECT_EQ(c->lines[0].stations.size(), 16u);
  EXPECT_TRUE(c->lines[1].port.isPath);
  EXPECT_EQ(c->lines[1].line.parity, modbus::Parity::Even);
  EXPECT_EQ(c->lines[1].line.stopBits, 2);
  EXPECT_EQ(c->lines[1].stations, (std::vector<int>{1, 5, 9}));
  EXPECT_EQ(c->lines[1].periodMs, 500);
  EXPECT_EQ(c->lines[1].modbusTcpListen, "127.0.0.1:1503");
  EXPECT_EQ(c->modbusTcpListen, "127.0.0.1:1502");
  // The lines below dereference the optional, so the test has to stop here if the section was
  // lost.
  ASSERT_TRUE(c->mqtt);
  EXPECT_EQ(c->mqtt->passwordFile, "/etc/qv64k/secret/pw");
  EXPECT_EQ(c->mqtt->publish, serve::PublishMode::EveryPoll);
  EXPECT_EQ(c->mqtt->tls->caFile, "/etc/ssl/ca.pem");
  EXPECT_EQ(c->history->path, "/etc/qv64k/history.sqlite");
  EXPECT_EQ(c->history->keepDays, 30);
}

// A password file without a user name is refused elsewhere in these tests, so the two nulls must
// not count as given keys.
TEST(ServeConfig, MqttModbusTcpAndHistoryAreOptionalAndNullIsAbsent) {
  auto c = serve::parseServeConfig(R"({"format":"qv64k-serve","version":1,
    "lines":[{"name":"a","port":"/dev/ttyUSB0","stations":"1"}],
    "mqtt":{"username":null,"password_file":null}})", "s.json", "/x");
  ASSERT_TRUE(c.ok()) << c.error().message;
  // With baud, parity and stop_bits left out, the line gets the defaults of LineSettings, compared
  // here as a whole.
  EXPECT_EQ(c->lines[0].line, modbus::LineSettings{});
  EXPECT_FALSE(c->modbusTcpListen);
  EXPECT_FALSE(c->history);
  ASSERT_TRUE(c->mqtt);
  // An mqtt section that sets nothing still yields a usable port and prefix; 1883 is the usual
  // port of MQTT without TLS.
  EXPECT_EQ(c->mqtt->port, 1883);
  EXPECT_EQ(c->mqtt->prefix, "qv64k");
  EXPECT_FALSE(c->mqtt->username);
  // The client id that stands in for a missing one has no fixed text to compare with, so the test
  // asks just that there is one.
  EXPECT_FALSE(c->mqtt->clientId.empty());
}

TEST(ServeConfig, EveryRefusalNamesItsField) {
  // Ends in a comma: a case goes on with its "lines" key and closes the object itself.
  const std::string head = R"({"format":"qv64k-serve","version":1,)";
  // A line with nothing wrong in it, so that in the cases built on it the fault lies in what is
  // added.
  const std::string line = R"({"name":"a","port":"COM1","stations":"1-4"})";
  struct Case {
    std::string text;
    std::string says;  // the message has this
  };
  // Messages count array entries from 1, so lines.1 is the first line. The line given twice
  // repeats both its name and its port, and the name is what gets reported. In the shared-station
  // case "3" lies within the first line's "1-4", and the message blames the later line and names
  // the earlier one. The last case repeats the "lines" key within the object, which is refused
  // too.
  const Case cases[] = {
      {R"({"format":"qv64k-config","version":1})", "format = \"qv64k-config\""},
      {R"({"format":"qv64k-serve","version":2,"lines":[]})", "version = 2"},
      {head + R"("lines":[]})", "lines = (array)"},
      {head + R"("lines":[)" + line + R"(],"mqqt":{}})", "mqqt = (object); allowed: no such key"},
      {head + R"("lines":[{"name":"a","port":"COM1","stations":"1","speed":9600}]})", "lines.1.speed"},
      {head + R"("lines":[{"name":"a/b","port":"COM1","stations":"1"}]})", "lines.1.name = \"a/b\""},
      {head + R"("lines":[{"name":"a","port":"COM0","stations":"1"}]})", "lines.1.port = \"COM0\""},
      {head + R"("lines":[{"name":"a","port":"tcp://nohost","stations":"1"}]})", "lines.1.port"},
      {head + R"("lines":[{"name":"a","port":"COM1","stations":"0-3"}]})", "lines.1.stations = \"0-3\""},
      {head + R"("lines":[{"name":"a","port":"COM1"}]})", "lines.1.stations missing"},
      {head + R"("lines":[{"name":"a","port":"COM1","stations":"1","baud":9601}]})", "lines.1.baud = 9601"},
      {head + R"("lines":[{"name":"a","port":"COM1","stations":"1","parity":"mark"}]})", "lines.1.parity"},
      {head + R"("lines":[{"name":"a","port":"COM1","stations":"1","period_ms":10}]})", "lines.1.period_ms = 10"},
      {head + R"("lines":[)" + line + "," + line + "]}", "lines.2.name = \"a\""},
      {head + R"("lines":[)" + line + R"(,{"name":"b","port":"COM1","stations":"9"}]})", "lines.2.port"},
      // A station on two lines behind one listener: which line would unit 3 be?
      {head + R"("lines":[)" + line + R"(,{"name":"b","port":"COM2","stations":"3"}],"modbus_tcp":{"listen":"127.0.0.1:1502"}})",
       "lines.2.stations = \"3\"; allowed: stations that no other line on modbus_tcp.listen has (station 3 is on a)"},
      {head + R"("lines":[)" + line + R"(],"modbus_tcp":{"listen":"1502"}})", "modbus_tcp.listen = \"1502\""},
      {head + R"("lines":[)" + line + R"(],"mqtt":{"port":0}})", "mqtt.port = 0"},
      {head + R"("lines":[)" + line + R"(],"mqtt":{"prefix":"a/#"}})", "mqtt.prefix = \"a/#\""},
      {head + R"("lines":[)" + line + R"(],"mqtt":{"publish":"always"}})", "mqtt.publish = \"always\""},
      {head + R"("lines":[)" + line + R"(],"mqtt":{"deadband":-1}})", "mqtt.deadband = -1"},
      {head + R"("lines":[)" + line + R"(],"mqtt":{"password_file":"pw"}})", "mqtt.username missing"},
      {head + R"("lines":[)" + line + R"(],"mqtt":{"tls":{"cert_file":"c"}}})", "mqtt.tls.ca_file missing"},
      {head + R"("lines":[)" + line + R"(],"mqtt":{"queue_size":10}})", "mqtt.queue_size = 10"},
      {head + R"("lines":[)" + line + R"(],"history":{"path":"h","keep_days":0}})", "history.keep_days = 0"},
      {head + R"("lines":[)" + line + R"(],"lines":[]})", "lines"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = serve::parseServeConfig(c.text, "serve.json", "/d");
    // ASSERT ends the whole test at the first text that is wrongly accepted, as there would be no
    // error to read below.
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().status, modbus::Status::FileError);
    // A part of the message is enough, so the list of allowed values can be reworded without
    // touching most cases.
    EXPECT_NE(r.error().message.find(c.says), std::string::npos) << r.error().message;
    // rfind from position 0 can match at the very start and nowhere else, so this is a prefix
    // test: the message opens with the file name passed as the second argument.
    EXPECT_EQ(r.error().message.rfind("serve.json: ", 0), 0u) << r.error().message;
  }
}

// The counterpart of the refused shared station. A unit number has to lead to one line per
// listener: in the first text line b answers on port 1503, so stations 1-4 stay unambiguous on
// both; in the second there is no listener at all. The serial ports still differ, since one port
// on two lines is refused.
TEST(ServeConfig, StationsSharedByLinesWithListenersOfTheirOwnOrWithoutModbusTcpAreTaken) {
  for (const char* text : {R"({"format":"qv64k-serve","version":1,"modbus_tcp":{"listen":"127.0.0.1:1502"},"lines":[
    {"name":"a","port":"COM1","stations":"1-4"},
    {"name":"b","port":"COM2","stations":"1-4","modbus_tcp_listen":"0.0.0.0:1503"}]})",
                           R"({"format":"qv64k-serve","version":1,"lines":[
    {"name":"a","port":"COM1","stations":"1-4"}, {"name":"b","port":"COM2","stations":"1-4"}]})"}) {
    auto c = serve::parseServeConfig(text, "s.json", "/d");
    EXPECT_TRUE(c.ok()) << c.error().message;
  }
}

// Unlike parseServeConfig, the reader is given no folder; it has to take it from the path of the
// file, which the expected password path shows.
TEST(ServeConfig, ReadFromAFileWithItsFolderAndAPasswordFile) {
  testsupport::TempDir dir;
  const std::string path = dir.path() + "/serve.json";
  // The unnamed stream is destroyed at the end of the statement, so the text is flushed and the
  // file closed before it is read back.
  std::ofstream(path) << R"({"format":"qv64k-serve","version":1,"lines":[{"name":"a","port":"COM1","stations":"1"}],
    "mqtt":{"username":"u","password_file":"pw"}})";
  // The password is the first line without its line end; what follows in the file is not part of
  // it.
  std::ofstream(dir.path() + "/pw") << "s3cret\nignored\n";
  auto c = serve::readServeConfigFile(path);
  ASSERT_TRUE(c.ok()) << c.error().message;
  EXPECT_EQ(*c->mqtt->passwordFile, dir.path() + "/pw");
  EXPECT_EQ(*serve::readPasswordFile(*c->mqtt->passwordFile), "s3cret");
  // A file that is not there comes back as an error result like a bad text does.
  EXPECT_FALSE(serve::readServeConfigFile(dir.path() + "/none.json").ok());
}

}  // namespace
