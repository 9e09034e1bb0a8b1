// Waiting for a folder that is not there yet, such as a backup disk that is
// not plugged in: woken by the kernel when the nearest existing parent gains
// an entry or when the mount table changes, never by busy polling.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <string>

namespace zelvane {

enum class FolderWait { Present, TimedOut, Cancelled };

// Returns once `folder` (absolute) is an existing folder, `limit` has passed,
// or `cancel` is set. A signal meant to cancel must interrupt the wait: the
// caller blocks it except while waiting (`signalsAllowed` is the mask used
// while waiting, as for ppoll; nullptr keeps the current mask).
// `ready`, when given, says when the folder is there (by default: it is an
// existing folder); it is asked again at each change seen.
FolderWait WaitForFolder(const std::string& folder, std::chrono::seconds limit, const std::atomic<bool>& cancel,
                         const void* signalsAllowed = nullptr, const std::function<bool()>& ready = nullptr);

// "24 h", "1 h 30 min", "45 min", "30 s": a waiting time for the user.
std::string DescribeWait(std::chrono::seconds time);

}  // namespace zelvane
