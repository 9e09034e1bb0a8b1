// mvkCompteur: edits one bounded whole number (16-bit) in a field that ignores
// direct typing, with two small arrow buttons inside its right end. Arrows,
// PageUp/PageDown, digits, Backspace and Delete change the number and never
// leave [Min, Max].
#pragma once

#include <QWidget>

#include <cstdint>

class QLineEdit;
class QPushButton;

namespace zelvane {

class mvkCompteur : public QWidget {
  Q_OBJECT
  Q_PROPERTY(int Min READ Min WRITE SetMin)
  Q_PROPERTY(int Max READ Max WRITE SetMax)
  Q_PROPERTY(int Pas READ Pas WRITE SetPas)
  Q_PROPERTY(int Value READ Value WRITE SetValue USER true)

 public:
  explicit mvkCompteur(QWidget* parent = nullptr);

  int Min() const { return min_; }
  int Max() const { return max_; }
  int Pas() const { return pas_; }
  int Value() const { return value_; }

  // The setters of Min, Max and Value check their argument and throw
  // ControlError (source "mvkCompteur") without changing anything when it is
  // refused. Pas is stored as given (any 16-bit number).
  void SetMin(int New_Min);
  void SetMax(int New_Max);
  void SetPas(int New_Pas);
  void SetValue(int New_Value);

  // Takes `candidate` as the value when it lies in [Min, Max]; otherwise does
  // nothing. Never throws and does not report a property change.
  void ApplyValue(long long candidate);

  QLineEdit* Text1() const { return text_; }
  QPushButton* cmdAction(int index) const { return buttons_[index]; }

 signals:
  // Every change of the shown text, whatever caused it.
  void Change();
  // A property was set through its setter ("Min", "Max", "Pas", "Value").
  void PropertyChanged(const QString& name);
  void Click();
  void DblClick();
  // After the control's own handling, for every key while an inner part has the focus.
  void KeyDown(int keyCode, int shift);
  void KeyPress(int keyAscii);
  void KeyUp(int keyCode, int shift);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;

 private:
  void ShowValue();
  void Step(int index);  // arrow button `index`: 0 subtracts Pas, 1 adds it
  void DeleteKey();
  void BackspaceKey();
  void DigitKey(QChar digit);
  int CaretPosition() const;
  bool OnKeyPress(QObject* watched, QKeyEvent* key);

  QLineEdit* text_;
  QPushButton* buttons_[2];
  std::int16_t value_ = 0;
  std::int16_t min_ = 0;
  std::int16_t max_ = 100;
  std::int16_t pas_ = 1;
};

}  // namespace zelvane
