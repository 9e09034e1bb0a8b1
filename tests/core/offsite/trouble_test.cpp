// What a failed rclone call is put down to: a remote the configuration
// lacks, a configuration file rclone cannot load, an encrypted one without
// its password, a server nobody answers for. Each case is a real rclone run
// (the trial and the listing) and its exact French text.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/offsite/offsite.h"
#include "core/offsite/rclone.h"
#include "core/offsite/setup.h"
#include "support/rclone_servers.h"
#include "support/test_env.h"

namespace zelvane::offsite {
namespace {
namespace fs = std::filesystem;

// Makes rclone fail on purpose, through bad configurations, passwords and a closed port, and
// checks that each failure is sorted into the expected kind of trouble with its exact French
// sentence. The table-driven test sends every case through the raw run, the trial and the listing,
// which have to agree. The keyring tests then follow where the password of an encrypted
// configuration comes from, and the last test feeds hand-written error texts to the classifier.
// The tests share the process environment (PATH, RCLONE_CONFIG_PASS) and the configuration file
// under XDG_CONFIG_HOME, which must be set before this path is built.
std::string ConfigFile() { return std::string(std::getenv("XDG_CONFIG_HOME")) + "/rclone/rclone.conf"; }

// A port of 127.0.0.1 that nothing listens on: bound by the system, then let go.
int ClosedPort() {
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  // The zeroed structure leaves the port at 0, which asks the kernel to pick a free one;
  // getsockname then tells which it was.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof a;
  if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &size) != 0) {
    ::close(s);
    // 0 is no usable port, so the caller's check that the port is above 0 catches this failure.
    return 0;
  }
  ::close(s);
  // The kernel gives the port in network byte order, while the configuration needs it as an
  // ordinary number.
  return ntohs(a.sin_port);
}

// Puts the configuration's password in the variable rclone reads it from, for the life of the
// object. A null password sets nothing, which is how a case says that none was given. The
// destructor removes the variable in both cases and does not bring back a value it had before.
class ScopedPassword {
 public:
  explicit ScopedPassword(const char* password) {
    if (password != nullptr) ::setenv("RCLONE_CONFIG_PASS", password, 1);
  }
  ~ScopedPassword() { ::unsetenv("RCLONE_CONFIG_PASS"); }
};

// One way for rclone to fail and what must be said of it. The location is what the three calls are
// asked for, and the trouble is what Classify must answer for the raw run.
struct TroubleCase {
  const char* name;
  std::function<void()> prepare;  // the configuration rclone finds
  const char* password;           // RCLONE_CONFIG_PASS, when set
  const char* location;
  Trouble trouble;
  // A function, so that a sentence quoting the configuration's path is built at the moment of the
  // comparison.
  std::function<std::string()> text;
  // A fragment of rclone's own English message, searched for in the trial's detail: the French
  // text replaces it for the user but the detail must keep it.
  const char* rcloneWords;    // in the details
  bool noSecretTool = false;  // PATH with rclone only
};

// A folder holding only a link to rclone.
std::string RcloneOnly(const test::TempDir& dir) {
  const std::string folders = std::getenv("PATH");
  // Walks PATH from colon to colon, and the first folder that has rclone wins, as in a shell's
  // lookup. With "/a:/b" (5 characters) the pieces start at 0 and 3; the last end becomes 5, so
  // the next start is 6 and the loop stops.
  for (std::size_t start = 0; start <= folders.size();) {
    std::size_t end = folders.find(':', start);
    if (end == std::string::npos) end = folders.size();
    const fs::path rclone = fs::path(folders.substr(start, end - start)) / "rclone";
    // An empty piece of PATH would give the bare relative name "rclone", to be looked for in the
    // current folder; its empty parent path gives it away and it is skipped.
    if (!rclone.parent_path().empty() && fs::exists(rclone)) {
      fs::create_directories(dir.str() + "/rclone-seul");
      // The canonical path resolves links and relative folders first, so that the new link leads
      // to the real program from wherever it stands.
      fs::create_symlink(fs::canonical(rclone), dir.str() + "/rclone-seul/rclone");
      return dir.str() + "/rclone-seul";
    }
    start = end + 1;
  }
  // Empty when no folder of PATH has rclone; the test stops there, since the case without
  // secret-tool could not be set up.
  return {};
}

// Each round starts from an empty configuration folder, prepares its own, then sets the password
// and PATH before rclone runs. The result is checked at two levels: the kind of trouble from the
// raw run, then the sentence that the trial and the listing make of it.
TEST(OffsiteTrouble, EachFailureSaysWhatIsWrong) {
  const int port = ClosedPort();
  ASSERT_GT(port, 0);
  const std::string unknown =
      "Le stockage « absent » n'existe pas dans la configuration de rclone : ajoutez-le avec « rclone config », "
      "ou choisissez-en un autre.";
  const auto broken = [] {
    return "Le fichier de configuration de rclone (" + ConfigFile() +
           ") ne peut pas être lu ou n'est pas valable : corrigez-le avec « rclone config ».";
  };
  const std::string password =
      "La configuration de rclone est chiffrée, et son mot de passe manque ou n'est pas le bon : les stockages "
      "qu'elle décrit ne peuvent pas être utilisés.";
  const TroubleCase cases[] = {
      {"remote missing from the configuration", [] { test::WriteRcloneConfig("[loc]\ntype = local\n"); }, nullptr,
       "absent:copies", Trouble::kUnknownRemote, [&] { return unknown; }, "didn't find section in config file"},
      {"configuration file that is a folder", [] { fs::create_directories(ConfigFile()); }, nullptr, "loc:copies",
       Trouble::kBrokenConfig, broken, "is a directory"},
      {"configuration file of garbage", [] { test::WriteRcloneConfig("\x01\x02 pas une configuration [[\n"); }, nullptr,
       "loc:copies", Trouble::kBrokenConfig, broken, "could not parse line"},
      // The keyring, asked for want of RCLONE_CONFIG_PASS, has none.
      {"encrypted configuration, no password", [] { test::WriteRcloneConfig(test::kEncryptedRcloneConfig); }, nullptr,
       "loc:copies", Trouble::kConfigPassword, [&] { return password; }, "password command failed"},
      {"encrypted configuration, keyring without secret-tool",
       [] { test::WriteRcloneConfig(test::kEncryptedRcloneConfig); }, nullptr, "loc:copies", Trouble::kConfigPassword,
       [] {
         return std::string(
             "La configuration de rclone est chiffrée, et son mot de passe ne peut pas être demandé au trousseau : "
             "secret-tool n'est pas installé (paquet Debian « libsecret-tools »).");
       },
       "executable file not found", true},
      {"encrypted configuration, wrong password", [] { test::WriteRcloneConfig(test::kEncryptedRcloneConfig); },
       "pas-le-bon", "loc:copies", Trouble::kConfigPassword, [&] { return password; },
       "unable to decrypt configuration"},
      {"closed port on 127.0.0.1",
       [port] { test::WriteRcloneConfig(test::RemoteSection(test::RemoteKind::kWebdav, "ferme", port, "u", "p")); },
       nullptr, "ferme:copies", Trouble::kUnreachable,
       [] {
         return std::string(
             "Le serveur du stockage distant « ferme:copies » ne peut pas être joint (le serveur refuse la "
             "connexion).");
       },
       "connection refused"},
  };
  const Control control;
  const test::TempDir dir;
  const std::string rcloneOnly = RcloneOnly(dir);
  ASSERT_FALSE(rcloneOnly.empty());
  const test::StandInKeyring keyring;  // empty
  const std::string path = std::getenv("PATH");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The whole folder goes, not just the file: one case puts a folder where rclone.conf belongs,
    // which would stand in the way of the next configuration written.
    fs::remove_all(fs::path(ConfigFile()).parent_path());
    c.prepare();
    // Lives for one round only, so the wrong password of one case cannot leak into the next.
    const ScopedPassword scoped(c.password);
    ::setenv("PATH", c.noSecretTool ? rcloneOnly.c_str() : path.c_str(), 1);

    // The plain run comes first because Classify works on rclone's raw outcome, which the trial
    // and the listing do not hand back.
    const RcloneRun run = RunRclone(control, {"lsjson", c.location});
    EXPECT_EQ(Classify(run), c.trouble) << run.error;

    const Result trial = TryLocation(c.location, "Daily", control);
    EXPECT_EQ(trial.code, Result::Code::kFailed);
    EXPECT_EQ(trial.text, c.text());
    EXPECT_NE(trial.detail.find(c.rcloneWords), std::string::npos) << trial.detail;

    const Listing listing = ListRemote(c.location, "Daily", "poste_0a1b", control);
    EXPECT_EQ(listing.result.code, Result::Code::kFailed);
    EXPECT_EQ(listing.result.text, c.text());
  }
  ::setenv("PATH", path.c_str(), 1);
}

// The encrypted configuration with its password works: the trouble was the password.
TEST(OffsiteTrouble, TheRightPasswordOpensTheEncryptedConfiguration) {
  const test::ScopedEncryptedConfig encrypted;
  const ScopedPassword scoped("motdepasse");
  // The same configuration fails in the table above for want of this password, so a success here
  // shows that the file itself is valid.
  const Remotes remotes = ListRemotes(Control{});
  ASSERT_TRUE(remotes.result.Ok()) << remotes.result.text << " / " << remotes.result.detail;
  EXPECT_EQ(remotes.names, std::vector<std::string>{"loc:"});
}

// Takes the keyring through three states, empty, wrong password and right password, with the same
// configuration and no RCLONE_CONFIG_PASS. Each listing must follow the state of the moment, so an
// earlier failure must not be remembered.
TEST(OffsiteKeyring, AnEncryptedConfigurationTakesItsPasswordFromTheKeyring) {
  test::StandInKeyring keyring;
  const test::ScopedEncryptedConfig encrypted;
  ASSERT_TRUE(ConfigEncrypted());

  // Nothing in the keyring yet.
  Remotes remotes = ListRemotes(Control{});
  EXPECT_EQ(remotes.result.code, Result::Code::kFailed);
  EXPECT_EQ(remotes.result.text,
            "La configuration de rclone est chiffrée, et son mot de passe manque ou n'est pas le bon : les stockages "
            "qu'elle décrit ne peuvent pas être utilisés.");
  // A single lookup for both calls so far: finding out that the file is encrypted and the failed
  // listing together ask the keyring once.
  EXPECT_EQ(keyring.Calls(), "lookup zelvane rclone-config\n");

  // A wrong password ends in the same sentence as a missing one, so the user reads one message for
  // both.
  keyring.Hold("pas-le-bon");
  remotes = ListRemotes(Control{});
  EXPECT_EQ(remotes.result.code, Result::Code::kFailed);
  EXPECT_NE(remotes.result.text.find("son mot de passe manque ou n'est pas le bon"), std::string::npos);

  keyring.Hold("motdepasse");
  remotes = ListRemotes(Control{});
  ASSERT_TRUE(remotes.result.Ok()) << remotes.result.text << " / " << remotes.result.detail;
  EXPECT_EQ(remotes.names, std::vector<std::string>{"loc:"});
}

// The keyring holds the right password here, so a needless lookup would succeed without any
// visible effect; only the record of calls can show it.
TEST(OffsiteKeyring, APlainConfigurationOrAGivenPasswordLeavesTheKeyringAlone) {
  test::StandInKeyring keyring;
  keyring.Hold("motdepasse");
  test::WriteRcloneConfig("[loc]\ntype = local\n");
  EXPECT_FALSE(ConfigEncrypted());
  EXPECT_TRUE(ListRemotes(Control{}).result.Ok());

  {
    const test::ScopedEncryptedConfig encrypted;
    // With both sources available, the variable must win and the keyring must not even be asked.
    const ScopedPassword scoped("motdepasse");
    EXPECT_TRUE(ListRemotes(Control{}).result.Ok());
  }
  // Covers both halves at once: the plain configuration, then the encrypted one opened through the
  // variable.
  EXPECT_EQ(keyring.Calls(), "");
}

// Words of rclone's that no cheap local run gives.
TEST(OffsiteTrouble, ServerNamesAndRoutesThatFail) {
  // Two different network errors share the reason "aucune route vers le serveur". The 401 is the
  // counter-example: the server did answer, so it is not unreachable, and a null reason marks that
  // no sentence is expected.
  const struct {
    const char* error;
    Trouble trouble;
    const char* why;
  } cases[] = {
      {"dial tcp: lookup nas.invalid on 10.0.0.53:53: no such host", Trouble::kUnreachable, "nom de serveur inconnu"},
      {"dial tcp 10.9.9.9:22: connect: no route to host", Trouble::kUnreachable, "aucune route vers le serveur"},
      {"dial tcp 10.9.9.9:22: connect: network is unreachable", Trouble::kUnreachable, "aucune route vers le serveur"},
      {"couldn't list files: 401 Unauthorized", Trouble::kOther, nullptr},
  };
  for (const auto& c : cases) {
    RcloneRun run;
    // Describes an rclone that did start and then failed, so that only the error text is left to
    // decide the trouble.
    run.started = true;
    run.exitCode = 1;
    run.error = c.error;
    EXPECT_EQ(Classify(run), c.trouble) << c.error;
    const std::string text = TroubleText("nas:copies", run);
    if (c.why == nullptr) {
      // An empty text is how TroubleText says that it has no sentence of its own for this error.
      EXPECT_EQ(text, "") << c.error;
    } else {
      EXPECT_EQ(text,
                std::string("Le serveur du stockage distant « nas:copies » ne peut pas être joint (") + c.why + ").")
          << c.error;
    }
  }
}

}  // namespace
}  // namespace zelvane::offsite
