/*
 * Works out whether a backup destination is on a disk or share that can come and go, and how to
 * recognise it later. DiskForPlugging returns either a PluggedDisk or a French reason for
 * refusing, and DiskIsMounted checks such a disk against the current mounts. Both take the
 * identity from MountIdentity, so changing its format would stop disks recorded earlier from
 * matching. Two further functions deal with dates: whether a run already covered the current day
 * or week, and whether a time of day is still ahead.
 */
#include "core/run/plugged.h"

#include <fcntl.h>
#include <limits.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <sstream>

#include "core/paths.h"
#include "core/run/backuprun.h"
#include "core/setfile.h"
#include "core/zip/zipsetup.h"

// POSIX leaves this declaration to the program; it hands the child the current environment.
extern char** environ;

namespace zelvane {
namespace {

constexpr const char* kWhy = " : cette planification demande une destination sur un disque amovible ou un partage réseau.";

// What `blkid -p -o export DEVICE` prints (no shell); "" when it cannot say
// (a user who may not read the device has udev's /dev/disk/by-uuid instead).
std::string Blkid(const std::string& device) {
  std::string tool;
  // Only these fixed paths are tried, without searching PATH, and the first executable one is
  // kept.
  for (const char* candidate : {"/usr/sbin/blkid", "/sbin/blkid", "/usr/bin/blkid", "/bin/blkid"})
    if (tool.empty() && ::access(candidate, X_OK) == 0) tool = candidate;
  if (tool.empty()) return "";
  std::vector<std::string> words{tool, "-p", "-o", "export", device};
  std::vector<char*> argv;
  // argv points into `words`, which must therefore stay unchanged and alive until the spawn. The
  // null pointer marks the end of the list.
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  int fds[2];
  // With O_CLOEXEC the child does not inherit the pipe's own descriptors. The copy that adddup2
  // places on its standard output does not carry the flag and stays open.
  if (pipe2(fds, O_CLOEXEC) != 0) return "";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, tool.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent's write end has to be closed before reading, or the read would never see the end of
  // the output.
  close(fds[1]);
  std::string output;
  char buffer[512];
  // All output is read before waitpid, so the child cannot block on a full pipe while the parent
  // waits for it.
  for (ssize_t n; spawned == 0 && (n = read(fds[0], buffer, sizeof buffer)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    output.append(buffer, static_cast<std::size_t>(n));
  }
  close(fds[0]);
  if (spawned != 0) return "";
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // Output from a child that failed or was killed is dropped, even if some text had arrived.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? output : "";
}

// A value of blkid's export form, where a backslash escapes the next byte
// ("MON\ DISQUE").
std::string ExportValue(const std::string& text, const std::string& key) {
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    // The key must start the line and be followed by "=", so asking for "UUID" does not pick up a
    // PARTUUID or UUID_SUB line.
    if (line.rfind(key + "=", 0) != 0) continue;
    std::string value;
    for (std::size_t i = key.size() + 1; i < line.size(); ++i) {
      // Steps over the backslash and keeps the byte after it. A backslash at the very end of the
      // line has nothing to escape and is kept.
      if (line[i] == '\\' && i + 1 < line.size()) ++i;
      value += line[i];
    }
    return value;
  }
  return "";
}

// The block device of a mount, when its source is one.
bool IsBlockSource(const MountEntry& entry) {
  struct stat st {};
  // The prefix is tested first, so a source such as "host:/share" is refused without a stat.
  return entry.source.rfind("/dev/", 0) == 0 && ::stat(entry.source.c_str(), &st) == 0 && S_ISBLK(st.st_mode);
}

// The last entry for a mount point wins, since a later mount hides the earlier ones; this counts
// on the view listing them in mount order. The pointer is into `view` and lives no longer than it
// does.
const MountEntry* TopMountAt(const std::string& mountPoint, const MountView& view) {
  const MountEntry* top = nullptr;
  for (const MountEntry& entry : view.mounted)
    if (entry.mountPoint == mountPoint) top = &entry;
  return top;
}

// A USB, FireWire or memory-card device, or one the kernel calls removable.
bool RemovableDevice(const MountEntry& entry) {
  char resolved[PATH_MAX];
  // This sysfs link resolves to the device's full path, in which the buses it hangs from appear as
  // folder names.
  const std::string link = "/sys/dev/block/" + std::to_string(entry.major) + ":" + std::to_string(entry.minor);
  if (::realpath(link.c_str(), resolved) == nullptr) return false;
  const std::string device = resolved;
  for (const char* bus : {"/usb", "/firewire", "/mmc_host/"})
    if (device.find(bus) != std::string::npos) return true;
  // A partition's folder usually has no "removable" file while the disk above it does, so sdb/sdb1
  // is tried first and then sdb.
  for (const std::string& folder : {device, GetFolderPart(device)})
    if (const auto text = ReadWholeFile(JoinPath(folder, "removable")); text && text->rfind("1", 0) == 0) return true;
  return false;
}

bool UnderUdisksMedia(const std::string& mountPoint) {
  // A second level is required: "/media/u/DISK" passes, "/media/cdrom" does not.
  for (const std::string prefix : {"/media/", "/run/media/"})
    if (mountPoint.rfind(prefix, 0) == 0 && mountPoint.find('/', prefix.size()) != std::string::npos) return true;
  return false;
}

}  // namespace

bool IsNetworkMount(const MountEntry& entry) {
  for (const char* type : {"nfs", "nfs4", "cifs", "smb3", "smbfs", "fuse.sshfs", "sshfs", "fuse.rclone", "davfs",
                           "fuse.davfs2", "afs", "ceph", "glusterfs", "fuse.glusterfs", "9p"})
    if (entry.type == type) return true;
  return false;
}

// A share is identified by type and source, such as "nfs4 nas:/backup", and a local disk by its
// UUID. VolumeOf is asked first, with a view holding this mount alone, and blkid is started only
// when that gives no UUID. An empty result means the disk could not be recognised again.
std::string MountIdentity(const MountEntry& entry) {
  if (IsNetworkMount(entry)) return entry.type + " " + entry.source;
  if (const auto volume = VolumeOf(entry.mountPoint, MountView{{entry}, {}});
      volume && volume->identity.rfind("UUID=", 0) == 0)
    return volume->identity;
  if (!IsBlockSource(entry)) return "";
  const std::string uuid = ExportValue(Blkid(entry.source), "UUID");
  return uuid.empty() ? "" : "UUID=" + uuid;
}

PlugChoice DiskForPlugging(const std::string& destination, const MountView& view) {
  if (destination.empty() || destination[0] != '/') return {std::nullopt, "La destination n'est pas un chemin absolu."};
  // Tested before looking for the volume, because the path of an unplugged disk belongs to
  // whatever file system lies beneath its mount point.
  if (AbsentDisk(destination, std::nullopt, view))
    return {std::nullopt, "Le disque de destination n'est pas branché : branchez-le pour choisir cette planification."};
  const auto volume = VolumeOf(destination, view);
  if (!volume) return {std::nullopt, "Impossible de savoir sur quel disque se trouve la destination."};
  const MountEntry* entry = TopMountAt(volume->mountPoint, view);
  if (entry == nullptr) return {std::nullopt, "Impossible de savoir sur quel disque se trouve la destination."};
  // Comes before the removable test, so a system that itself runs from a USB disk is refused too.
  if (entry->mountPoint == "/") return {std::nullopt, std::string("La destination est sur le disque du système") + kWhy};
  const bool network = IsNetworkMount(*entry);
  // A share passes on its type alone. A local mount needs a block device as well as one sign of
  // being removable: its mount location or its hardware.
  if (!network && !(IsBlockSource(*entry) && (UnderUdisksMedia(entry->mountPoint) || RemovableDevice(*entry))))
    return {std::nullopt, "La destination est sur un disque interne (monté sur " + entry->mountPoint + ")" + kWhy};
  PluggedDisk disk;
  disk.identity = MountIdentity(*entry);
  if (disk.identity.empty())
    return {std::nullopt, "Le système de fichiers de la destination n'a pas d'identifiant (UUID) : le disque ne "
                          "pourrait pas être reconnu."};
  disk.mountPoint = entry->mountPoint;
  if (!network) disk.label = ExportValue(Blkid(entry->source), "LABEL");
  // Without a label, or for a share, the last part of the mount point serves as the name.
  if (disk.label.empty()) disk.label = GetNamePart(entry->mountPoint);
  return {disk, ""};
}

bool DiskIsMounted(const PluggedDisk& disk, const MountView& view) {
  const MountEntry* entry = TopMountAt(disk.mountPoint, view);
  // Both place and identity must agree: another disk mounted at the same point does not count, nor
  // does the same disk mounted elsewhere.
  return entry != nullptr && MountIdentity(*entry) == disk.identity;
}

namespace {
// Days since the epoch of the local date of `when`.
long LocalDay(std::int64_t when) {
  const std::time_t t = static_cast<std::time_t>(when);
  std::tm local {};
  localtime_r(&t, &local);
  // The local date is rebuilt and read as UTC, so days of 23 or 25 hours at a clock change still
  // count as one. Noon on 2 January 1970 is 129600 seconds, which gives day 1.
  std::tm noon {};
  noon.tm_year = local.tm_year;
  noon.tm_mon = local.tm_mon;
  noon.tm_mday = local.tm_mday;
  noon.tm_hour = 12;
  return static_cast<long>(timegm(&noon) / 86400);
}
}  // namespace

bool RanInPeriod(const std::optional<LastRun>& last, bool weekly, std::int64_t now) {
  // A run that kept its archive: whole, without some unreadable files, or
  // with its off-site copy failed.
  if (!last || last->endedAt <= 0 ||
      (last->result != zipresult::kOk && last->result != zipresult::kOpen && last->result != kOffsiteFailed))
    return false;
  const long then = LocalDay(last->endedAt), today = LocalDay(now);
  if (then > today) return false;  // a clock put back: the record says nothing of today
  // 1 January 1970 was a Thursday: day + 3 counts from a Monday.
  return weekly ? (then + 3) / 7 == (today + 3) / 7 : then == today;
}

std::optional<std::int64_t> NotBeforeToday(int hour, int minute, std::int64_t now) {
  const std::time_t t = static_cast<std::time_t>(now);
  std::tm local {};
  localtime_r(&t, &local);
  local.tm_hour = hour;
  local.tm_min = minute;
  local.tm_sec = 0;
  // Lets mktime decide whether summer time applies at the requested hour, which may differ from
  // `now` on the day of a clock change.
  local.tm_isdst = -1;
  const std::int64_t at = static_cast<std::int64_t>(std::mktime(&local));
  // The exact present moment counts as past. At 14:00, a request for 18:30 returns today's 18:30,
  // while 9:00 returns nothing.
  if (at <= now) return std::nullopt;
  return at;
}

}  // namespace zelvane
