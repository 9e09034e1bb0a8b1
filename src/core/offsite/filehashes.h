// Digests of local files in rclone's spelling (lowercase hexadecimal), read
// in this process: the archive's MD5 and SHA-1 are taken while rclone uploads
// it, so that the check of the uploaded copy does not read it again.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>

namespace zelvane::offsite {

// The MD5 ("md5") and SHA-1 ("sha1") of the file at `path`; empty when it
// cannot be read whole or `cancelled` says so (asked between pieces).
std::map<std::string, std::string, std::less<>> FileHashes(const std::string& path,
                                                            const std::function<bool()>& cancelled);

// The SHA-256 of `bytes`, in hexadecimal.
std::string Sha256Hex(std::string_view bytes);

}  // namespace zelvane::offsite
