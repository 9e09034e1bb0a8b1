// cVSplitter: turns a thin frame between two side-by-side controls into a
// draggable vertical divider. Positions are pixels of the parent's client
// area. The bar keeps its share of the width when the parent is resized,
// neither pane gets narrower than a minimum, and Escape cancels a drag.
#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>

class QRubberBand;

namespace zelvane {

// The window metrics the splitter derives its sizes from, in pixels.
struct SplitterMetrics {
  int frame = 4;        // sizing frame width
  int border = 1;       // border width
  int minTrack = 112;   // narrowest a window may be tracked to
};

class cVSplitter : public QObject {
  Q_OBJECT
 public:
  explicit cVSplitter(SplitterMetrics metrics = {}, QObject* parent = nullptr);
  ~cVSplitter() override;

  // Links the parent form, the left and right panes and the bar. False, with
  // a message, when a pane is missing.
  bool SetControls(QWidget* frm, QWidget* c1, QWidget* c2, QWidget* fra);

  int Left() const { return left_; }
  void SetLeft(int x);
  int Width() const { return width_; }
  void SetWidth(int cx);
  int Top() const { return top_; }
  void SetTop(int y);
  int HeightOffset() const { return heightOffset_; }
  void SetHeightOffset(int cy);
  bool TrackSplit() const { return trackSplit_; }
  void SetTrackSplit(bool fTrackSplit) { trackSplit_ = fTrackSplit; }
  bool Splitting() const { return dragging_; }
  void CancelSplit();

  int MinPane() const { return minPane_; }
  int BorderAdjust() const { return borderAdjust_; }
  float Ratio() const { return ratio_; }
  QWidget* Outline() const;  // the outline shown during a drag without live tracking

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void InitMetrics();
  int Clamp(int p) const;
  void Relayout(bool repaint);
  void MoveControls(bool repaint);
  void ShowOutline(bool shown);
  int MousePosition(const QPointF& local) const;
  void StartSplit(const QPointF& local);
  void MoveSplit(const QPointF& local);
  void EndSplit(const QPointF& local);

  SplitterMetrics metrics_;
  QPointer<QWidget> frmParent_, ctlLeft_, ctlRight_, fraSplit_;
  QRubberBand* outline_ = nullptr;
  int left_ = 0;
  int width_ = 0;
  int top_ = 0;
  int heightOffset_ = 0;
  bool trackSplit_ = false;
  int minPane_ = 0;
  int borderAdjust_ = 0;
  int clientWidth_ = 0;
  int paneBottom_ = 0;
  int parentWidth_ = 0;
  float ratio_ = 0;
  int startLeft_ = 0;
  float startRatio_ = 0;
  bool dragging_ = false;
  int lastLeft_ = 0;
};

}  // namespace zelvane
