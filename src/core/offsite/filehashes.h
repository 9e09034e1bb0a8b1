// Digests of local files in rclone's spelling (lowercase hexadecimal), read
// in this process: the archive's MD5 and SHA-1 are taken while rclone uploads
// it, so that the check of the uploaded copy does not read it again.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace zelvane::offsite {

// The digest `type` ("md5" or "sha1") of the file at `path`; "" when it
// cannot be read whole, the type is another, or `cancelled` says so (asked
// between pieces).
std::string FileHash(const std::string& path, std::string_view type, const std::function<bool()>& cancelled);

// The SHA-256 of `bytes`, in hexadecimal.
std::string Sha256Hex(std::string_view bytes);

}  // namespace zelvane::offsite
