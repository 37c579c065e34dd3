#include "engine/net/fetch_policy.h"

#include <set>
#include <string>

#include <gtest/gtest.h>

#include "engine/net/fetch_client.h"
#include "engine/view/file_picker.h"

namespace halyx::engine {
namespace {

// A page fetches only https, or http to this machine, and only origins the
// person entered; user information and odd hosts never pass.
TEST(FetchPolicy, OnlyGrantedOriginsOverHttpsOrLoopbackHttpPass) {
  const std::set<std::string> granted = {"https://provider.example:443", "http://127.0.0.1:8080",
                                         "http://provider.example:80"};
  const struct {
    const char* url;
    bool allowed;
  } kCases[] = {
      {"https://provider.example/sub.json", true},
      {"HTTPS://Provider.Example:443/sub.json", true},
      {"https://provider.example:8443/sub.json", false},  // another port is another origin
      {"https://other.example/sub.json", false},
      {"http://127.0.0.1:8080/sub.json", true},
      {"http://127.0.0.1:8081/sub.json", false},
      {"http://provider.example/sub.json", false},  // plain http leaves the machine
      {"https://user:secret@provider.example/", false},
      {"https://provider.example@evil.example/", false},
      {"ftp://provider.example/", false},
      {"file:///C:/windows/win.ini", false},
      {"https://provider.example%2e/", false},
      {"https://provider.example:99999/", false},
      {"https:///nohost", false},
      {"provider.example/sub.json", false},
  };
  for (const auto& c : kCases) {
    std::string why;
    EXPECT_EQ(FetchPolicy::Allows(c.url, granted, why), c.allowed) << c.url << ": " << why;
    if (!c.allowed) {
      EXPECT_FALSE(why.empty()) << c.url;
    }
  }
  std::string why;
  EXPECT_TRUE(FetchPolicy::SchemeAllowed("http://localhost:5/x", why));
  EXPECT_TRUE(FetchPolicy::SchemeAllowed("http://[::1]:5/x", why));
  EXPECT_FALSE(FetchPolicy::SchemeAllowed("http://127.0.0.2/x", why));
  EXPECT_EQ(FetchPolicy::OriginOf("https://Provider.example\\@evil.example/"), "");
  EXPECT_EQ(FetchPolicy::OriginOf("https://provider.example?x#y"), "https://provider.example:443");
}

// A redirect's Location is read against the address that answered.
TEST(FetchClientResolve, AbsoluteRootRelativeAndRelativeLocations) {
  const std::string base = "https://a.example/dir/page.json?x=1";
  EXPECT_EQ(FetchClient::Resolve(base, "https://b.example/y"), "https://b.example/y");
  EXPECT_EQ(FetchClient::Resolve(base, "//c.example/z"), "https://c.example/z");
  EXPECT_EQ(FetchClient::Resolve(base, "/root.json"), "https://a.example/root.json");
  EXPECT_EQ(FetchClient::Resolve(base, "next.json"), "https://a.example/dir/next.json");
  EXPECT_EQ(FetchClient::Resolve(base, "?page=2"), "https://a.example/dir/page.json?page=2");
  EXPECT_EQ(FetchClient::Resolve("http://127.0.0.1:5", "x"), "http://127.0.0.1:5/x");
  // A path that merely holds "://" is still relative.
  EXPECT_EQ(FetchClient::Resolve(base, "go?to=https://b.example"), "https://a.example/dir/go?to=https://b.example");
}

// The open dialog offers what `accept` names, plainly, and all files.
TEST(FilePickerFilter, AcceptListBecomesPatternsWithAllFilesLast) {
  using namespace std::string_literals;
  EXPECT_EQ(FilePicker::FilterFor(".conf, text/plain,application/json,.CONF,image/*,.a;b"),
            L"Accepted files (*.conf;*.txt;*.json)\0*.conf;*.txt;*.json\0All files (*.*)\0*.*\0\0"s);
  EXPECT_EQ(FilePicker::FilterFor(""), L"All files (*.*)\0*.*\0\0"s);
}

}  // namespace
}  // namespace halyx::engine
