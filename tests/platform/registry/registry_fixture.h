// A fresh registry store for each test, and the helpers that look at it
// through the store's own calls.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/registry/store.h"
#include "support/test_env.h"

namespace zelvane::test {

class RegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    storeFolder = dir.str() + "/store";
    storePath = storeFolder + "/registry.sqlite";
    reg::SetStorePath(storePath);
  }
  void TearDown() override { reg::SetStorePath(""); }

  // Type and bytes of a value, read straight from the store; type 0xFFFFFFFF
  // when it is missing.
  static std::pair<reg::Dword, std::string> Raw(reg::HKey root, const std::string& key, const std::string& name) {
    reg::HKey h = 0;
    if (reg::OpenKey(root, key, reg::KEY_QUERY_VALUE, &h) != reg::ERROR_SUCCESS) return {0xFFFFFFFFu, ""};
    reg::Dword type = 0, size = 0;
    std::pair<reg::Dword, std::string> result{0xFFFFFFFFu, ""};
    if (reg::QueryValue(h, name, &type, nullptr, &size) == reg::ERROR_SUCCESS) {
      std::string bytes(size, '\0');
      reg::Dword got = size;
      std::uint8_t none = 0;
      if (reg::QueryValue(h, name, nullptr, size ? reinterpret_cast<std::uint8_t*>(bytes.data()) : &none, &got) ==
          reg::ERROR_SUCCESS)
        result = {type, bytes.substr(0, got)};
    }
    reg::CloseKey(h);
    return result;
  }

  static void PutRaw(reg::HKey root, const std::string& key, const std::string& name, reg::Dword type,
                     const std::string& bytes) {
    reg::HKey h = 0;
    ASSERT_EQ(reg::CreateKey(root, key, reg::KEY_WRITE_ALL, &h), reg::ERROR_SUCCESS);
    const std::uint8_t none = 0;
    EXPECT_EQ(reg::SetValue(h, name, type, bytes.empty() ? &none : reinterpret_cast<const std::uint8_t*>(bytes.data()),
                            static_cast<reg::Dword>(bytes.size())),
              reg::ERROR_SUCCESS);
    reg::CloseKey(h);
  }

  // Makes the store readable but not writable by the process that will check it
  // (run the check in a child that called DropRootRights).
  void MakeStoreReadOnly() const {
    namespace fs = std::filesystem;
    fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                    fs::perms::others_read | fs::perms::others_exec);
    fs::permissions(storePath, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    fs::permissions(storeFolder, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                     fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
  }

  TempDir dir;
  std::string storeFolder;
  std::string storePath;
};

}  // namespace zelvane::test
