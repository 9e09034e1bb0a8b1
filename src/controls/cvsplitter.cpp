/*
 * Lays out a left pane, a bar and a right pane across a parent form and lets the mouse drag the
 * bar. SetControls comes first: it links the widgets and filters the events of the form and the
 * bar. A resize or a position setter goes through Relayout, which turns the share ratio_ into the
 * pixel position left_, and MoveControls then places the widgets. A drag runs StartSplit,
 * MoveSplit, then EndSplit or CancelSplit, and moves either the panes or only an outline, as
 * trackSplit_ says.
 */
#include "controls/cvsplitter.h"

#include <QApplication>
#include <QFrame>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPalette>
#include <QRubberBand>

#include <cmath>

#include "platform/dialogs.h"

namespace zelvane {

cVSplitter::cVSplitter(SplitterMetrics metrics, QObject* parent) : QObject(parent), metrics_(metrics) {}

cVSplitter::~cVSplitter() {
  if (dragging_) qApp->removeEventFilter(this);
  delete outline_;
}

bool cVSplitter::SetControls(QWidget* frm, QWidget* c1, QWidget* c2, QWidget* fra) {
  // Both panes are checked before anything is relinked, so a refused call leaves the earlier links
  // as they were. The form and the bar may be null.
  for (QWidget* pane : {c1, c2}) {
    if (!pane) {
      CurrentDialogs().Show("Nothing must be a window (have a window handle).", MsgIcon::None, MsgButtons::Ok);
      return false;
    }
  }
  if (frmParent_) frmParent_->removeEventFilter(this);
  if (fraSplit_) fraSplit_->removeEventFilter(this);
  frmParent_ = frm;
  ctlLeft_ = c1;
  ctlRight_ = c2;
  fraSplit_ = fra;
  if (fra) {
    // The colour of active window borders, the west-east sizing pointer, in front.
    fra->setAutoFillBackground(true);
    QPalette palette = fra->palette();
    palette.setColor(QPalette::Window, palette.color(QPalette::Active, QPalette::Mid));
    fra->setPalette(palette);
    fra->setCursor(Qt::SplitHCursor);
    fra->raise();
    fra->installEventFilter(this);
  }
  if (frm) frm->installEventFilter(this);
  InitMetrics();
  return true;
}

void cVSplitter::InitMetrics() {
  if (!frmParent_) return;
  const int f = metrics_.frame;
  const int b = metrics_.border;
  // Only a width still at 0 is derived, so one given to SetWidth beforehand stays. The default
  // metrics give 4 - 1 = 3 pixels.
  if (width_ == 0) width_ = f - b;
  // A left pane with a sunken border overlaps the bar by one border.
  if (auto* frame = qobject_cast<QFrame*>(ctlLeft_.data());
      frame && frame->frameShape() != QFrame::NoFrame && frame->frameShadow() == QFrame::Sunken)
    borderAdjust_ = b;
  // What the narrowest window leaves beside the bar and two frames is shared by the panes: (112 -
  // 3 - 8) / 2 = 50 with the default metrics.
  minPane_ = (metrics_.minTrack - width_ - 2 * f) / 2;
}

// The right limit is applied last and wins when the client area is too narrow for both minimums.
// With a bar of 3 and a minimum of 50, a width of 800 allows 50 to 747, and a width of 100 gives
// 47.
int cVSplitter::Clamp(int p) const { return std::min(std::max(minPane_, p), clientWidth_ - width_ - minPane_); }

void cVSplitter::SetLeft(int x) {
  if (x < 0) return;
  // The new place holds: the share of the width is taken from it again.
  if (fraSplit_) fraSplit_->move(x, fraSplit_->y());
  left_ = x;
  ratio_ = 0;
  Relayout(true);
}

void cVSplitter::SetWidth(int cx) {
  if (cx <= 0 || cx > 255) return;
  width_ = cx;
  Relayout(true);
}

void cVSplitter::SetTop(int y) {
  if (y < 0) return;
  top_ = y;
  Relayout(true);
}

void cVSplitter::SetHeightOffset(int cy) {
  if (cy < 0) return;
  heightOffset_ = cy;
  Relayout(true);
}

void cVSplitter::Relayout(bool repaint) {
  if (!frmParent_) return;
  const QRect client = frmParent_->rect();
  // A ratio of 0 means that the share must be taken anew: 200 of 800 gives 0.25, and a form
  // widened to 1000 then puts the bar at 250. A left_ of 0 is first read from where the bar
  // stands.
  if (ratio_ == 0) {
    if (left_ == 0 && fraSplit_) left_ = fraSplit_->x();
    if (parentWidth_ == 0) parentWidth_ = client.width();
    if (parentWidth_ > 0) ratio_ = static_cast<float>(left_) / static_cast<float>(parentWidth_);
  }
  clientWidth_ = client.width();
  paneBottom_ = client.height() - heightOffset_;
  // With no height left between the top and the offset, the widgets keep their last places.
  if (paneBottom_ < top_) return;
  left_ = Clamp(static_cast<int>(std::nearbyint(ratio_ * static_cast<float>(clientWidth_))));
  MoveControls(repaint);
}

void cVSplitter::MoveControls(bool repaint) {
  const int h = paneBottom_ - top_;
  // The adjustment widens each pane under the bar without moving the outer edges. For a client
  // width of 800, left_ 200, width_ 3 and an adjustment of 1, the left pane ends at 201, and the
  // right one starts at 202 with a width of 598, so it still ends at 800.
  const QRect leftRect(0, top_, left_ + borderAdjust_, h);
  const QRect barRect(left_, top_, width_, h);
  const QRect rightRect(left_ + width_ - borderAdjust_, top_, clientWidth_ - left_ - width_ + borderAdjust_, h);
  auto movePane = [repaint](QWidget* pane, const QRect& rect) {
    if (!pane) return false;
    pane->setGeometry(rect);
    if (repaint && pane->isVisible()) pane->repaint();
    return true;
  };
  auto moveBar = [&] {
    if (!fraSplit_) return false;
    fraSplit_->setGeometry(barRect);
    if (repaint && fraSplit_->isVisible()) fraSplit_->repaint();
    return true;
  };
  // The pane that shrinks moves first, so that the panes never overlap.
  if (left_ < lastLeft_) {
    (void)(movePane(ctlLeft_, leftRect) && moveBar() && movePane(ctlRight_, rightRect));
  } else {
    (void)(movePane(ctlRight_, rightRect) && moveBar() && movePane(ctlLeft_, leftRect));
  }
  lastLeft_ = left_;
}

QWidget* cVSplitter::Outline() const { return outline_; }

void cVSplitter::ShowOutline(bool shown) {
  if (!frmParent_) return;
  if (!outline_) outline_ = new QRubberBand(QRubberBand::Line, frmParent_);
  if (shown) {
    outline_->setGeometry(left_, top_, width_, paneBottom_ - top_);
    outline_->show();
    outline_->raise();
  } else {
    outline_->hide();
  }
}

int cVSplitter::MousePosition(const QPointF& local) const {
  // The event's position is relative to the bar, so adding the bar's own x gives one in the form,
  // even while live tracking moves the bar.
  return fraSplit_->x() + static_cast<int>(std::nearbyint(local.x()));
}

void cVSplitter::StartSplit(const QPointF& local) {
  dragging_ = true;
  startLeft_ = left_;
  startRatio_ = ratio_;
  parentWidth_ = frmParent_->width();
  // A press released without a move leaves 0 here, so the next Relayout takes the share from the
  // new left_.
  ratio_ = 0;
  left_ = Clamp(MousePosition(local));
  if (!trackSplit_) ShowOutline(true);
  // The form sees the keys first while a drag lasts, so that Escape reaches it.
  qApp->installEventFilter(this);
}

void cVSplitter::MoveSplit(const QPointF& local) {
  if (!dragging_) return;
  left_ = Clamp(MousePosition(local));
  if (clientWidth_ > 0) ratio_ = static_cast<float>(left_) / static_cast<float>(clientWidth_);
  if (trackSplit_) {
    MoveControls(true);
  } else {
    ShowOutline(true);
  }
}

void cVSplitter::EndSplit(const QPointF& local) {
  if (!dragging_) return;
  if (!trackSplit_) ShowOutline(false);
  dragging_ = false;
  qApp->removeEventFilter(this);
  left_ = Clamp(MousePosition(local));
  MoveControls(true);
}

// A cancelled drag leaves the bar, the panes and the share of the width as
// they were before the press, in both modes.
void cVSplitter::CancelSplit() {
  if (!dragging_) return;
  if (fraSplit_ && QWidget::mouseGrabber() == fraSplit_) fraSplit_->releaseMouse();
  dragging_ = false;
  qApp->removeEventFilter(this);
  left_ = startLeft_;
  ratio_ = startRatio_;
  if (trackSplit_) {
    MoveControls(true);
  } else {
    ShowOutline(false);
  }
}

bool cVSplitter::eventFilter(QObject* watched, QEvent* event) {
  if (watched == fraSplit_ && fraSplit_ && frmParent_) {
    switch (event->type()) {
      case QEvent::MouseButtonPress: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() == Qt::LeftButton && mouse->buttons() == Qt::LeftButton) StartSplit(mouse->position());
        return true;
      }
      case QEvent::MouseMove:
        MoveSplit(static_cast<QMouseEvent*>(event)->position());
        return true;
      case QEvent::MouseButtonRelease: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() == Qt::LeftButton) EndSplit(mouse->position());
        return true;
      }
      default:
        break;
    }
  }
  if (event->type() == QEvent::KeyPress && dragging_ && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
    // The filter covers the whole application during a drag, so the cast and the ancestor test let
    // through an Escape sent to another window or to an object that is no widget.
    auto* widget = qobject_cast<QWidget*>(watched);
    if (widget && frmParent_ && (widget == frmParent_ || frmParent_->isAncestorOf(widget))) {
      CancelSplit();
      return true;  // swallowed
    }
  }
  if (watched == frmParent_ && event->type() == QEvent::Resize && !frmParent_->isMinimized()) {
    parentWidth_ = frmParent_->width();
    Relayout(true);
  }
  return QObject::eventFilter(watched, event);
}

}  // namespace zelvane
