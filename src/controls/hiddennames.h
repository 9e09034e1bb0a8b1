// Hidden items (a name that begins with "."), in the directory tree and the
// file list when they are shown: after the other names, drawn in the
// palette's disabled text colour, whatever the palette.
#pragma once

#include <QModelIndex>
#include <QPalette>
#include <QString>
#include <QStyleOptionViewItem>
#include <QStyledItemDelegate>

namespace zelvane {

inline bool IsHiddenName(const QString& name) { return name.startsWith(u'.'); }

// Draws the items whose `role` holds true dimmed.
class DimmedDelegate : public QStyledItemDelegate {
 public:
  DimmedDelegate(int role, QObject* parent) : QStyledItemDelegate(parent), role_(role) {}

  // The options an item is drawn with in `view`.
  QStyleOptionViewItem OptionFor(const QModelIndex& index, const QWidget* view) const {
    QStyleOptionViewItem option;
    option.initFrom(view);
    initStyleOption(&option, index);
    return option;
  }

 protected:
  void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
    QStyledItemDelegate::initStyleOption(option, index);
    if (!index.data(role_).toBool()) return;
    const QBrush dim = option->palette.brush(QPalette::Disabled, QPalette::Text);
    option->palette.setBrush(QPalette::Text, dim);
    option->palette.setBrush(QPalette::WindowText, dim);
  }

 private:
  int role_;
};

}  // namespace zelvane
