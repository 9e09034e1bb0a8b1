// A backup when the disk is plugged in, against a real `systemd --user` in
// its own mount namespace: loop images mounted under that namespace's
// private /media/anne/MON DISQUE start the set's service as udisks' mounts would.
#include <gtest/gtest.h>

#include <QTest>
#include <filesystem>

#include "core/run/lastrun.h"
#include "core/schedule.h"
#include "runner_util.h"
#include "support/user_systemd.h"

namespace zelvane::test {
namespace {
namespace fs = std::filesystem;

const std::string kMount = "/media/anne/MON DISQUE";
constexpr const char* kUuidA = "0f3c1d2e-5a6b-4c7d-8e9f-a0b1c2d3e4f5";
constexpr const char* kUuidB = "7a8b9c0d-1e2f-4a3b-8c4d-5e6f7a8b9c0d";

class RunnerPluggedTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!systemd_.failure().empty()) GTEST_SKIP() << "no systemd --user on this machine: " << systemd_.failure();
    for (const auto& [name, uuid] : {std::pair{"a.img", kUuidA}, std::pair{"b.img", kUuidB}}) {
      const std::string image = (root_.path() / name).string();
      const auto made = RunCommand("truncate -s 16M " + Quote(image) + " && mkfs.ext4 -q -F -L 'MON DISQUE' -U " + uuid +
                                   " " + Quote(image) + " 2>&1");
      ASSERT_EQ(made.status, 0) << made.output;
    }
    const auto media = systemd_.InNamespace("mount -t tmpfs zelvane-media /media && mkdir -p " + Quote(kMount));
    ASSERT_EQ(media.status, 0) << media.output;
    root_.Write("sources/lettre.txt", "Chère Anne");
    set_ = root_.Write("Sauve.zlv", SetFile(kMount + "/sauvegardes", 3,
                                            "B" + (root_.path() / "sources").string() + "/*.*\r\n"));
    service_ = UnitBaseName(set_) + ".service";
  }
  void TearDown() override {
    if (systemd_.failure().empty()) systemd_.InNamespace("umount " + Quote(kMount));
  }
  // Replaces whatever is mounted at the mount point by `image`. The user
  // manager sees the disk go before the next comes, as a person unplugging
  // one and plugging another makes it: a mount that replaces another between
  // two of its looks at the mount table would start nothing.
  void Plug(const char* image) {
    const std::string unit = "'media-anne-MON\\x20DISQUE.mount'";
    systemd_.InNamespace("umount " + Quote(kMount) + " 2>/dev/null");
    QTest::qWaitFor([&] { return systemd_.Systemctl("show -p ActiveState --value " + unit).output != "active\n"; },
                    30000);
    const auto mounted = systemd_.InNamespace("mount -o loop " + Quote((root_.path() / image).string()) + " " + Quote(kMount));
    ASSERT_EQ(mounted.status, 0) << mounted.output;
  }
  std::string Show(const char* property) {
    return systemd_.Systemctl("show -p " + std::string(property) + " --value " + Quote(service_)).output;
  }
  // Waits for a start of the service other than `previous` to have ended.
  bool RanAgain(const std::string& previous) {
    return QTest::qWaitFor(
        [&] {
          // The state read between two reads of the same invocation is that
          // invocation's: a start between them would change the second.
          const std::string before = Show("InvocationID");
          const std::string state = Show("ActiveState");
          return before != previous && before != "\n" && Show("InvocationID") == before &&
                 (state == "inactive\n" || state == "failed\n");
        },
        60000);
  }
  std::string Archives() { return systemd_.InNamespace("ls " + Quote(kMount + "/sauvegardes") + " 2>&1").output; }

  PrivateUserSystemd systemd_;
  TempDir root_;
  std::string set_;
  std::string service_;
};

TEST_F(RunnerPluggedTest, TheDiskStartsTheSetOnceADayAndAnotherDiskOfTheSameLabelNothing) {
  Plug("a.img");
  ASSERT_EQ(systemd_.InNamespace("mkdir " + Quote(kMount + "/sauvegardes")).status, 0);
  // Scheduled from the terminal while the disk is there, as a user would.
  const auto scheduled = systemd_.InNamespace("env -u DBUS_SESSION_BUS_ADDRESS " + systemd_.Environment() + " " +
                                              Quote(Runner()) + " --schedule " + Quote(set_) + " plugged daily");
  ASSERT_EQ(scheduled.status, 0) << scheduled.output;
  const std::string runner = fs::canonical(Runner()).string();
  EXPECT_EQ(ReadFile(systemd_.unitDir() + "/" + service_),
            "# Écrit par Zelvane (Fichier > Planifier...).\n"
            "[Unit]\n"
            "Description=Sauvegarde Zelvane au branchement « Sauve.zlv »\n"
            "After=media-anne-MON\\x20DISQUE.mount\n"
            "X-ZelvaneDisk=MON DISQUE\n"
            "\n"
            "[Service]\n"
            "Type=oneshot\n"
            "ExecCondition=\"/usr/bin/test\" \"-x\" \"" + runner + "\"\n"
            "ExecStart=\"" + runner + "\" \"--plugged\" \"UUID=" + kUuidA + "\" \"/media/anne/MON DISQUE\" \"daily\" \"" +
                set_ + "\"\n"
            "Nice=10\n"
            "IOSchedulingClass=idle\n"
            "KillMode=process\n"
            "\n"
            "[Install]\n"
            "WantedBy=media-anne-MON\\x20DISQUE.mount\n");
  EXPECT_FALSE(fs::exists(systemd_.unitDir() + "/" + UnitBaseName(set_) + ".timer"));
  EXPECT_EQ(systemd_.Systemctl("is-enabled " + Quote(service_)).output, "enabled\n");
  EXPECT_EQ(Show("InvocationID"), "\n") << "scheduling alone runs nothing";
  EXPECT_FALSE(ReadLastRun(set_));

  // Plugged in again: one backup.
  Plug("a.img");
  ASSERT_TRUE(RanAgain("\n")) << Show("ActiveState");
  EXPECT_EQ(Show("Result"), "success\n");
  const auto first = ReadLastRun(set_);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->result, 0);
  EXPECT_EQ(Archives(), "Sauve01.zip\n");

  // A second time the same day: nothing.
  std::string invocation = Show("InvocationID");
  Plug("a.img");
  ASSERT_TRUE(RanAgain(invocation));
  EXPECT_EQ(Show("Result"), "success\n");
  EXPECT_EQ(ReadLastRun(set_), first);
  EXPECT_EQ(Archives(), "Sauve01.zip\n");

  // Another disk of the same label at the same place: nothing, no failure.
  std::filesystem::remove(LastRunFile(set_));
  invocation = Show("InvocationID");
  Plug("b.img");
  ASSERT_TRUE(RanAgain(invocation)) << Show("ActiveState") << Show("InvocationID") << Show("ConditionResult")
                                    << systemd_.Systemctl("list-units --all --no-pager 'media-*'").output
                                    << systemd_.Systemctl("status --no-pager " + Quote(service_)).output;
  EXPECT_EQ(Show("Result"), "success\n");
  EXPECT_FALSE(ReadLastRun(set_));
  EXPECT_NE(Archives().find("No such file"), std::string::npos) << Archives();

  // Listed, then removed with the schedule: the mount no longer starts it.
  const auto listed = RunCommand("env -u DBUS_SESSION_BUS_ADDRESS " + systemd_.Environment() + " " + Quote(Runner()) +
                                 " --schedules");
  EXPECT_NE(listed.output.find("Quand : au branchement de « MON DISQUE », au plus une fois par jour\n"), std::string::npos)
      << listed.output;
  EXPECT_NE(listed.output.find("Prochaine sauvegarde : au prochain branchement de « MON DISQUE »"), std::string::npos)
      << listed.output;
  const auto removed = RunCommand("env -u DBUS_SESSION_BUS_ADDRESS " + systemd_.Environment() + " " +
                                  Quote(Runner()) + " --unschedule " + Quote(set_));
  ASSERT_EQ(removed.status, 0) << removed.output;
  EXPECT_FALSE(fs::exists(systemd_.unitDir() + "/" + service_));
  EXPECT_FALSE(fs::exists(systemd_.unitDir() + "/media-anne-MON\\x20DISQUE.mount.wants"));
}

}  // namespace
}  // namespace zelvane::test
