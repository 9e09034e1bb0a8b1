// What the restore windows' tests share: archives written with libarchive,
// and the windows' children found by name.
#pragma once

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QAbstractItemModel>
#include <QStringList>
#include <QTreeWidget>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

namespace zelvane::test {

// Access and modification time both get `when`, in whole seconds. ASSERT returns only from this
// helper, so after a failure the calling test runs on.
inline void SetTime(const std::string& path, std::time_t when) {
  const timespec times[2] = {{when, 0}, {when, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

// A ZIP of files (name, content), each dated `when`, the archive too;
// encrypted with AES-256 when `password` is not empty.
inline void WriteZip(const std::string& path, const std::vector<std::pair<std::string, std::string>>& files,
                     std::time_t when, const std::string& password = {}) {
  archive* a = archive_write_new();
  archive_write_set_format_zip(a);
  if (!password.empty()) {
    ASSERT_EQ(archive_write_set_options(a, "zip:encryption=aes256"), ARCHIVE_OK) << archive_error_string(a);
    archive_write_set_passphrase(a, password.c_str());
  }
  ASSERT_EQ(archive_write_open_filename(a, path.c_str()), ARCHIVE_OK);
  for (const auto& [name, content] : files) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, name.c_str());
    archive_entry_set_mtime(entry, when, 0);
    archive_entry_set_filetype(entry, AE_IFREG);
    archive_entry_set_perm(entry, 0644);
    // libarchive takes no more data for an entry than the size its header declares, so the size is
    // set before the header is written.
    archive_entry_set_size(entry, static_cast<la_int64_t>(content.size()));
    ASSERT_EQ(archive_write_header(a, entry), ARCHIVE_OK) << archive_error_string(a);
    archive_write_data(a, content.data(), content.size());
    archive_entry_free(entry);
  }
  archive_write_close(a);
  archive_write_free(a);
  // Dated last, since writing and closing the archive would set the modification time to now.
  SetTime(path, when);
}

// A missing child fails the test without ending it and comes back as null, because ASSERT cannot
// be used in a function that returns a value.
template <typename T>
T* Child(QObject* window, const char* name) {
  T* child = window->findChild<T*>(name);
  EXPECT_NE(child, nullptr) << name;
  return child;
}

// Top-level rows only, in display order; nested items are not visited.
inline QStringList Column(QTreeWidget* list, int column) {
  QStringList texts;
  for (int i = 0; i < list->topLevelItemCount(); ++i) texts << list->topLevelItem(i)->text(column);
  return texts;
}

// Depth first: a row is compared before its children, and its children before the next row, so the
// first match in that order wins. Only column 0 is compared, and no match gives an invalid index.
inline QModelIndex Find(const QAbstractItemModel* model, const QString& name, const QModelIndex& parent = {}) {
  for (int row = 0; row < model->rowCount(parent); ++row) {
    const QModelIndex index = model->index(row, 0, parent);
    if (index.data().toString() == name) return index;
    if (const QModelIndex below = Find(model, name, index); below.isValid()) return below;
  }
  return {};
}

}  // namespace zelvane::test
