/*
 * Drives the backup run window from its preparation to its closing and checks what it shows and
 * what it tells the engine. Apart from the test that runs a real set file, Harness builds the
 * window around a FakeEngine, which logs the commands it gets and raises the events a test asks
 * for. A test first waits for StartZip to be logged, posts events, then waits for the label, bar
 * or buttons to follow. The tick interval sets the pace of the closing countdown, so a long one
 * keeps the finished window open while a test looks at it. The CopyHarness tests add a real rclone
 * copy after the archive is kept.
 */
#include "run/frmexecution.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTextDocument>
#include <QTimer>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "controls/mvkdock.h"
#include "controls/twips.h"
#include "core/run/normalise.h"
#include "run/frmmessage.h"
#include "run/runsetfile.h"
#include "support/gui_checks.h"
#include "support/rclone_servers.h"
#include "support/scripted_dialogs.h"
#include "support/test_env.h"
#include "support/ztry.h"

namespace zelvane {
namespace {
namespace fs = std::filesystem;

// An engine double: records what it is told and lets the test raise events,
// delivered through the window's dispatcher as the real engine does.
class FakeEngine : public ZipEngine {
 public:
  FakeEngine(ZipEvents& events, Dispatcher dispatcher) : events_(events), dispatch_(std::move(dispatcher)) {}
  void ZipFileName(const std::string& path) override { calls.push_back("ZipFileName " + path); }
  void Encrypt(bool on) override { calls.push_back(on ? "Encrypt 1" : "Encrypt 0"); }
  void IncludeEmptyFolders(bool on) override { calls.push_back(on ? "IncludeEmptyFolders 1" : "IncludeEmptyFolders 0"); }
  void RunFlag(bool on) override { calls.push_back(on ? "RunFlag 1" : "RunFlag 0"); }
  void CompressionLevel(int level) override { calls.push_back("CompressionLevel " + std::to_string(level)); }
  int AddFileSpec(const std::string& spec) override {
    calls.push_back("AddFileSpec " + spec);
    return 0;
  }
  void StartZip() override { calls.push_back("StartZip"); }

  // The posted lambda holds `this` and uses events_ when it runs, so the engine must still be
  // alive at delivery, not only when Post is called.
  void Post(std::function<void(ZipEvents&)> raise) {
    dispatch_([this, raise = std::move(raise)] { raise(events_); });
  }
  // Calls the window directly, without the dispatcher, so the answer is the window's state at this
  // very moment. `cancel` starts false and stays so unless the window changes it.
  bool AskCancel() {
    bool cancel = false;
    events_.Cancel("", cancel);
    return cancel;
  }
  // Also a direct call. The window fills in the password by reference, and the cancel flag it may
  // set is dropped.
  std::string AskPassword() {
    std::string password;
    bool cancel = false;
    events_.PasswordRequest(password, cancel);
    return password;
  }

  std::vector<std::string> calls;

 private:
  ZipEvents& events_;
  Dispatcher dispatch_;
};

// Owns one window and keeps plain pointers into the engine that the window owns.
struct Harness {
  explicit Harness(frmExecution::Preparation prepare = DefaultPreparation(),
                   const std::function<void(frmExecution&)>& beforeShow = {}) {
    window = new frmExecution(
        std::move(prepare), nullptr, [this](ZipEvents& events, Dispatcher dispatcher) -> std::unique_ptr<ZipEngine> {
          // The raw pointers are taken before ownership passes to the window. Tests read `calls`
          // as soon as the constructor returns, so the window must have called this factory by the
          // end of show().
          auto engine = std::make_unique<FakeEngine>(events, std::move(dispatcher));
          calls = &engine->calls;
          fake = engine.get();
          return engine;
        });
    // One millisecond a tick lets the whole countdown pass in a fraction of a second. Tests that
    // need the window after the end raise the interval before they post Complete.
    window->SetTickInterval(1);
    // The hook for settings that must be in place before the run can begin, such as the clock or
    // the remote.
    if (beforeShow) beforeShow(*window);
    window->show();
  }
  // The QPointer turns null if the window has already been destroyed, and deleting null does
  // nothing.
  ~Harness() { delete window.data(); }

  static frmExecution::Preparation DefaultPreparation() {
    // Stands in for a successful preparation: one status text, encryption, a password and one file
    // mask. Returning true lets the run start; false stops it before StartZip.
    return [](BackupRun&, ZipSetup& zip, RunReporter& reporter, std::string& password) {
      reporter.Info("Etablit la liste des fichiers à sauvegarder.");
      zip.Encrypt(true);
      password = "secret";
      zip.AddFileSpec("/data/*.*");
      return true;
    };
  }

  // Returns null when no child has this type and name. Info, Shown and LeftTwips use the result
  // unchecked, so a wrong name there crashes the test rather than failing it.
  template <typename T> T* Find(const char* name) const { return window->findChild<T*>(name); }
  QString Info() const { return Find<QLabel>("lblInfo")->text(); }
  bool Shown(const char* name) const { return Find<QPushButton>(name)->isVisible(); }
  // Converts the button's left edge from pixels to twips; adding 0.5 before the cast rounds to the
  // nearest whole twip. At 15 twips a pixel, x = 48 gives 720.
  int LeftTwips(const char* name) const {
    return static_cast<int>(Find<QPushButton>(name)->x() * TwipsPerPixelX(window) + 0.5);
  }

  QPointer<frmExecution> window;
  // Valid only while the window holds the engine. After Complete the window releases it, and
  // `fake` and `calls` then point to freed memory.
  FakeEngine* fake = nullptr;
  std::vector<std::string>* calls = nullptr;
};

TEST(RunWindowTest, PreparesOnceAndStarts) {
  Harness h;
  // The preparation may still be under way when the constructor returns, hence the wait. The
  // empty() test comes first because back() on an empty vector is undefined.
  ZTRY_VERIFY(!h.calls->empty() && h.calls->back() == "StartZip");
  // The order is part of the contract: RunFlag comes before the preparation's own calls, and
  // StartZip only after all of them.
  EXPECT_EQ(*h.calls, (std::vector<std::string>{"RunFlag 1", "Encrypt 1", "AddFileSpec /data/*.*", "StartZip"}));
  EXPECT_EQ(h.Info(), "Etablit la liste des fichiers à sauvegarder.");
  // The password never appears in the logged calls; the window keeps what the preparation gave it
  // and answers when the engine asks.
  EXPECT_EQ(h.fake->AskPassword(), "secret");
  EXPECT_TRUE(h.Shown("cmdCancel"));
  EXPECT_FALSE(h.Shown("cmdMessage"));
  EXPECT_FALSE(h.Shown("cmdClose"));
  EXPECT_TRUE(h.window->HasMessagesWindow());  // loaded, hidden, emptied before the start
  EXPECT_FALSE(h.window->Messages()->isVisible());
  // Another activation changes nothing.
  QEvent activate(QEvent::WindowActivate);
  QApplication::sendEvent(h.window, &activate);
  // Still the same four calls: a second preparation would have added its own Encrypt and
  // AddFileSpec.
  EXPECT_EQ(h.calls->size(), 4u);
}

TEST(RunWindowTest, ProgressLinesNotesAndMessages) {
  Harness h;
  ZTRY_VERIFY(!h.calls->empty() && h.calls->back() == "StartZip");
  h.fake->Post([](ZipEvents& e) { e.Progress("  adding: home/anne/lettre.doc"); });
  ZTRY_COMPARE(h.Info(), QStringLiteral("Traite\nhome/anne/lettre.doc"));
  // Three kinds of line: a compression note is shown nowhere, a warning goes to the messages, and
  // so does the line with a capital A, since the "adding:" match heeds case. None of them may
  // replace the file name in the label.
  h.fake->Post([](ZipEvents& e) {
    e.Progress(" (deflated 42%)");
    e.Progress("zip warning: name not matched: /data/x\n");
    e.Progress("  Adding: capital A is no progress line\n");
  });
  mvkDock* dock = h.window->Messages()->Dock();
  ZTRY_COMPARE(dock->Text(), QStringLiteral("zip warning: name not matched: /data/x\n  Adding: capital A is no progress line\n"));
  EXPECT_EQ(h.Info(), "Traite\nhome/anne/lettre.doc");
  // The bar follows the bytes the engine reports.
  h.fake->Post([](ZipEvents& e) {
    e.Totals(2, 1000);
    e.BytesDone(250);
  });
  auto* bar = h.Find<QProgressBar>("prgAvancement");
  // 250 of 1000 bytes is a quarter of the 950 steps given to reading: 237.5, cut to 237.
  ZTRY_COMPARE(bar->value(), 237);  // reading is 95 % of the bar, the check and the keeping the rest
  EXPECT_TRUE(bar->isVisible());
}

// Builds one progress report out of 3 files and 100 MiB. An empty `current` means that no file is
// in flight.
ZipProgress Standing(ZipProgress::Phase phase, std::uint64_t files, std::uint64_t bytes, const std::string& current) {
  ZipProgress p;
  p.phase = phase;
  p.files = files;
  p.filesTotal = 3;
  p.bytes = bytes;
  p.bytesTotal = 100u << 20;
  p.current = current;
  return p;
}

// Advance events: the file in flight (not the last one finished), files and
// bytes done of the totals, then speed and time left once the step has run a
// few seconds; the check is a step of its own, and the bar is full only
// when the archive is kept.
TEST(RunWindowTest, AdvanceShowsCountsSpeedAndTheFileInFlightInBothSteps) {
  // Declared before the Harness, so that it outlives the window whose clock reads it. The test
  // moves time by hand, in seconds, which makes speeds and times left exact.
  double now = 0;
  Harness h(Harness::DefaultPreparation(), [&now](frmExecution& w) { w.SetClock([&now] { return now; }); });
  h.window->SetTickInterval(60000);
  ZTRY_VERIFY(!h.calls->empty() && h.calls->back() == "StartZip");
  auto* bar = h.Find<QProgressBar>("prgAvancement");
  auto* counts = h.Find<QLabel>("lblAvancement");
  ASSERT_NE(counts, nullptr);
  constexpr auto kWriting = ZipProgress::Phase::kWriting;
  constexpr auto kChecking = ZipProgress::Phase::kChecking;
  // Once Advance reports come in, the file they name stays in the label: the later "adding:" line
  // for after.txt must not replace film.mkv. All these events share one clock value, so no speed
  // can be shown yet.
  h.fake->Post([](ZipEvents& e) {
    e.Totals(3, 100u << 20);
    e.Advance(Standing(kWriting, 0, 0, "home/anne/a.txt"));
    e.Progress("  adding: home/anne/a.txt");
    e.Progress(" (deflated 60%)");
    e.Advance(Standing(kWriting, 1, 10u << 20, "home/anne/Vidéos/film.mkv"));
    e.Progress("  adding: home/anne/after.txt");  // finished meanwhile, smaller
    e.Progress(" (deflated 10%)");
  });
  ZTRY_COMPARE(h.Info(), QStringLiteral("Traite\nhome/anne/Vidéos/film.mkv"));
  EXPECT_EQ(counts->text(), QStringLiteral("Compression : 1 / 3 fichiers\n10,0 / 100,0 Mo"));
  // With Advance reports a step runs over the full 1000: 10 of 100 MiB gives 100. The 950 limit
  // seen with BytesDone alone does not apply here.
  EXPECT_EQ(bar->value(), 100);
  now = 4;
  h.fake->Post([](ZipEvents& e) { e.Advance(Standing(kWriting, 2, 50u << 20, "home/anne/Vidéos/film.mkv")); });
  // 50 MiB in 4 s is 12.5 a second, and the 50 MiB left at that speed take another 4 s.
  ZTRY_COMPARE(counts->text(), QStringLiteral("Compression : 2 / 3 fichiers\n50,0 / 100,0 Mo, 12,5 Mo/s, reste 4 s"));
  EXPECT_EQ(bar->value(), 500);
  // Everything read: the bar does not reach its end before the check.
  h.fake->Post([](ZipEvents& e) { e.Advance(Standing(kWriting, 3, 100u << 20, "")); });
  // A full count would give 1000, but the bar is held at 990 until the archive is kept.
  ZTRY_COMPARE(bar->value(), 990);
  now = 5;
  h.fake->Post([](ZipEvents& e) { e.Advance(Standing(kChecking, 1, 20u << 20, "home/anne/Vidéos/film.mkv")); });
  ZTRY_COMPARE(h.Info(), QStringLiteral("Vérifie\nhome/anne/Vidéos/film.mkv"));
  EXPECT_EQ(counts->text(), QStringLiteral("Vérification : 1 / 3 fichiers\n20,0 / 100,0 Mo"));  // its own first seconds
  // The check starts the bar again from its own count, 20 of 100 MiB, so the value drops from 990
  // to 200.
  EXPECT_EQ(bar->value(), 200);
  now = 9;
  h.fake->Post([](ZipEvents& e) { e.Advance(Standing(kChecking, 2, 60u << 20, "")); });
  // Speed is measured from the step's first report, not from zero: 60 less 20 MiB over 9 less 5
  // seconds is 10 a second, and the 40 MiB left take 4 s. Counting from zero would give 15.
  ZTRY_COMPARE(counts->text(), QStringLiteral("Vérification : 2 / 3 fichiers\n60,0 / 100,0 Mo, 10,0 Mo/s, reste 4 s"));
  // With no file in flight the label names the step instead of showing an empty second line.
  EXPECT_EQ(h.Info(), QStringLiteral("Vérification de l'archive"));
  // Large counts still fit.
  h.fake->Post([](ZipEvents& e) {
    ZipProgress p = Standing(kChecking, 999999, 9999u << 20, "home/anne/.local/share/Steam/steamapps/jeu.pak");
    p.filesTotal = 1000000;
    p.bytesTotal = 99999ull << 20;
    e.Advance(p);
  });
  now = 30;
  h.fake->Post([](ZipEvents& e) {
    ZipProgress p = Standing(kChecking, 999999, 99998ull << 20, "home/anne/.local/share/Steam/steamapps/jeu.pak");
    p.filesTotal = 1000000;
    p.bytesTotal = 99999ull << 20;
    e.Advance(p);
  });
  ZTRY_VERIFY(counts->text().contains(QStringLiteral("reste")));
  test::ExpectTextsFit(h.window);
  h.fake->Post([](ZipEvents& e) {
    e.Advance(Standing(kChecking, 3, 100u << 20, ""));
    e.ArchiveKept("/d/S01.zip");
    e.Complete(0);
  });
  ZTRY_COMPARE(h.Info(), QStringLiteral("Opération terminée."));
  EXPECT_EQ(bar->value(), 1000);
  // Once the run is over the counts stay, but speed and time left are gone.
  EXPECT_EQ(counts->text(), QStringLiteral("Vérification : 3 / 3 fichiers\n100,0 / 100,0 Mo"));
  test::ExpectTextsFit(h.window);
}

// The bar is full only once the archive is kept; an error or a cancel leaves
// it where it stopped, in another colour.
TEST(RunWindowTest, TheBarIsFullOnlyForAKeptArchive) {
  // Every case reads all its bytes, so the bar stands at 950 before the end. Only the kept archive
  // takes it to 1000; code 0 without one stays at 950 in the usual colour.
  const struct {
    int code;
    bool kept;
    int value;
    QColor colour;  // invalid: the style's own
  } cases[] = {{0, true, 1000, QColor()}, {0, false, 950, QColor()}, {14, false, 950, QColor(0xc0, 0x39, 0x2b)},
               {9, false, 950, QColor(0x80, 0x80, 0x80)}};
  for (const auto& c : cases) {
    Harness h;
    h.window->SetTickInterval(60000);
    ZTRY_VERIFY(!h.calls->empty() && h.calls->back() == "StartZip");
    // Read before the end, because the end may change the palette; cases with an invalid colour
    // are compared with this value.
    const QColor normal = h.Find<QProgressBar>("prgAvancement")->palette().color(QPalette::Highlight);
    h.fake->Post([&c](ZipEvents& e) {
      e.Totals(1, 1000);
      e.BytesDone(1000);
      if (c.kept) e.ArchiveKept("/d/S01.zip");
      // This late count would put the bar back to 950 if the window worked out its value from
      // bytes alone.
      e.BytesDone(1000);  // the engine's last count comes after the keeping
      e.Complete(c.code);
    });
    ZTRY_VERIFY(h.Shown("cmdClose"));
    auto* bar = h.Find<QProgressBar>("prgAvancement");
    EXPECT_EQ(bar->value(), c.value) << c.code;
    EXPECT_EQ(bar->palette().color(QPalette::Highlight), c.colour.isValid() ? c.colour : normal) << c.code;
  }
}

// Ten thousand warnings in a row: each costs what it adds, a cancel asked
// behind them is answered, and the end comes long before the wait's limit
// (appending by rewriting the whole text took minutes).
TEST(RunWindowTest, ABurstOfWarningsKeepsTheWindowResponsive) {
  Harness h;
  h.window->SetTickInterval(60000);
  ZTRY_VERIFY(!h.calls->empty() && h.calls->back() == "StartZip");
  for (int i = 0; i < 10000; ++i)
    h.fake->Post([i](ZipEvents& e) { e.Progress("zip warning: skipped: /data/f" + std::to_string(i) + " (tube nommé : ignoré)\n"); });
  bool answered = false, cancel = false;
  h.fake->Post([&](ZipEvents& e) {
    // `answered` is set after Cancel has returned, so the wait below cannot end before `cancel`
    // holds its final value.
    e.Cancel("", cancel);
    answered = true;
  });
  // The answer is true only if this click is handled before the posted question is delivered, even
  // with ten thousand warnings ahead of it.
  QTest::mouseClick(h.Find<QPushButton>("cmdCancel"), Qt::LeftButton);
  ZTRY_VERIFY(answered);
  EXPECT_TRUE(cancel);
  h.fake->Post([](ZipEvents& e) { e.Complete(9); });
  ZTRY_COMPARE(h.Info(), QStringLiteral("Opération annulée par l'utilisateur."));
  // Each warning ends in a line feed, so 10000 lines leave one more, empty block after the last.
  EXPECT_EQ(h.window->Messages()->Dock()->TextArea()->document()->blockCount(), 10001);
  // Clicks meant for "Annuler" do not land on "Fermer" as it appears.
  EXPECT_FALSE(h.Find<QPushButton>("cmdClose")->isEnabled());
  ZTRY_VERIFY(h.Find<QPushButton>("cmdClose")->isEnabled());
}

TEST(RunWindowTest, ResultCodesGiveTheirTextsAndButtons) {
  // Codes 4, 9 and 12 have their own text and offer no details, even after a warning. The other
  // non-zero codes here share one error text and do offer them. Code 0 depends on whether a
  // warning came before it.
  const struct {
    int code;
    bool warning;  // the engine reported a warning before completing
    const char* text;
    bool details;
  } cases[] = {
      {0, false, "Opération terminée.", false},
      {0, true, "Opération terminée avec des avertissements.", true},
      {4, true, "Mémoire insuffisante pour l'opération.", false},
      {9, true, "Opération annulée par l'utilisateur.", false},
      {12, true, "Aucune donnée à sauvegarder.", false},
      {2, true, "Des erreurs ont été rencontrées lors de la compression des fichiers.", true},
      {18, true, "Des erreurs ont été rencontrées lors de la compression des fichiers.", true},
      {-1, false, "Des erreurs ont été rencontrées lors de la compression des fichiers.", true},
  };
  for (const auto& c : cases) {
    Harness h;
    h.window->SetTickInterval(60000);  // the countdown is another test's
    ZTRY_VERIFY(!h.calls->empty() && h.calls->back() == "StartZip");
    h.fake->Post([&c](ZipEvents& e) {
      if (c.warning) e.Progress("zip warning: collected\n");
      e.Complete(c.code);
    });
    ZTRY_COMPARE(h.Info(), QString::fromUtf8(c.text));
    EXPECT_FALSE(h.Shown("cmdCancel")) << c.code;
    EXPECT_TRUE(h.Shown("cmdClose")) << c.code;
    EXPECT_EQ(h.Shown("cmdMessage"), c.details) << c.code;
    // "Fermer" moves left to 720 twips to make room for the details button at 2880, and stands at
    // 1995 when alone. The tolerance of 15 twips is one pixel at 96 dpi.
    EXPECT_NEAR(h.LeftTwips("cmdClose"), c.details ? 720 : 1995, 15) << c.code;
    if (c.details) {
      EXPECT_NEAR(h.LeftTwips("cmdMessage"), 2880, 15);
    }
    // Waited for, since the engine may be let go a little after the final text appears. From here
    // on h.calls and h.fake must not be used.
    ZTRY_VERIFY(!h.window->EngineHeld());  // released after Complete
  }
}

TEST(RunWindowTest, CountsDownFrom59AndClosesOnTheNextTick) {
  Harness h;
  ZTRY_VERIFY(!h.calls->empty() && h.calls->back() == "StartZip");
  QStringList captions;
  // Connected before Complete is posted, so that the very first countdown caption is caught too.
  QObject::connect(h.window, &QWidget::windowTitleChanged, [&](const QString& t) { captions << t; });
  QSignalSpy finished(h.window.data(), &QDialog::finished);
  h.fake->Post([](ZipEvents& e) { e.Complete(0); });
  ZTRY_COMPARE(finished.count(), 1);
  // 59 down to 0 makes 60 captions; the tick after "0 s" closes the window without setting
  // another.
  ASSERT_EQ(captions.size(), 60);
  EXPECT_EQ(captions.first(), "Zelvane (fermeture automatique dans 59 s)");
  EXPECT_EQ(captions.last(), "Zelvane (fermeture automatique dans 0 s)");
  EXPECT_FALSE(h.window->isVisible());
}

TEST(RunWindowTest, CancelSetsTheCaptionAndAnswersTheEngine) {
  Harness h;
  ZTRY_VERIFY(!h.calls->empty() && h.calls->back() == "StartZip");
  EXPECT_FALSE(h.fake->AskCancel());
  QTest::mouseClick(h.Find<QPushButton>("cmdCancel"), Qt::LeftButton);
  EXPECT_EQ(h.window->windowTitle(), "Annulation. Veuillez patienter...");
  EXPECT_TRUE(h.fake->AskCancel());
  EXPECT_TRUE(h.window->isVisible());  // the run goes on until the engine ends
  // Lengthened before Complete: at 1 ms a tick the countdown could close the window while the test
  // still looks at it.
  h.window->SetTickInterval(60000);
  h.fake->Post([](ZipEvents& e) { e.Complete(9); });
  ZTRY_COMPARE(h.Info(), QStringLiteral("Opération annulée par l'utilisateur."));
}

// Space or Enter while the run goes on cancels nothing; once it is over,
// Enter closes the window (with nothing more to read).
TEST(RunWindowTest, KeysDoNotCancelARunAndEnterClosesItOnceOver) {
  Harness h;
  // Qt has a focus widget only while one of its windows is active, so keys sent earlier would miss
  // the button under test.
  ASSERT_TRUE(QTest::qWaitForWindowActive(h.window.data()));
  ZTRY_VERIFY(!h.calls->empty() && h.calls->back() == "StartZip");
  // When nothing has the focus the key goes to the window itself, where a dialog could still pass
  // Enter on to a default button.
  const auto focused = [&]() -> QWidget* {
    QWidget* widget = QApplication::focusWidget();
    return widget != nullptr ? widget : h.window.data();
  };
  // Return is the main keyboard's key and Enter the keypad's; Qt reports them as two different
  // keys.
  for (const Qt::Key key : {Qt::Key_Space, Qt::Key_Return, Qt::Key_Enter}) {
    QTest::keyClick(focused(), key);
    EXPECT_FALSE(h.fake->AskCancel()) << key;
    EXPECT_NE(h.window->windowTitle(), "Annulation. Veuillez patienter...");
  }
  h.window->SetTickInterval(60000);
  QSignalSpy finished(h.window.data(), &QDialog::finished);
  h.fake->Post([](ZipEvents& e) { e.Complete(0); });
  // The close button appears disabled for a moment, and Enter would do nothing until it is
  // enabled.
  ZTRY_VERIFY(h.Shown("cmdClose") && h.Find<QPushButton>("cmdClose")->isEnabled());
  QTest::keyClick(focused(), Qt::Key_Return);
  ZTRY_COMPARE(finished.count(), 1);
  EXPECT_FALSE(h.window->isVisible());
}

TEST(RunWindowTest, DetailsStopTheCountdownForGoodAndClosingThemRecentresFermer) {
  Harness h;
  h.window->SetTickInterval(20);
  ZTRY_VERIFY(!h.calls->empty() && h.calls->back() == "StartZip");
  h.fake->Post([](ZipEvents& e) {
    e.Progress("zip error: Could not create output file (/nowhere/S01.zip)\n");
    e.Complete(15);
  });
  ZTRY_VERIFY(h.Shown("cmdMessage"));
  // The countdown has to be running before the details are opened, or the test would not show that
  // opening them stops it.
  ZTRY_VERIFY(h.window->windowTitle().startsWith("Zelvane (fermeture"));
  ZTRY_VERIFY(h.Find<QPushButton>("cmdMessage")->isEnabled());
  QString shownText;
  // Queued before the click below, which blocks in the modal loop until the messages close. The
  // timer fires inside that loop, reads the text and closes the window, which lets the click
  // return.
  QTimer::singleShot(0, [&] {
    auto* messages = qobject_cast<frmMessage*>(QApplication::activeModalWidget());
    if (messages == nullptr) return;
    // Copied now, because the messages window is unloaded with its text once it is closed.
    shownText = messages->Dock()->Text();
    QTest::mouseClick(messages->findChild<QPushButton*>("cmdFermer"), Qt::LeftButton);
  });
  QTest::mouseClick(h.Find<QPushButton>("cmdMessage"), Qt::LeftButton);  // modal: returns once closed
  EXPECT_EQ(shownText, "zip error: Could not create output file (/nowhere/S01.zip)\n");
  EXPECT_EQ(h.window->windowTitle(), "Zelvane");
  EXPECT_FALSE(h.Shown("cmdMessage"));
  EXPECT_NEAR(h.LeftTwips("cmdClose"), 1995, 15);
  ZTRY_VERIFY(!h.window->HasMessagesWindow());  // unloaded with its text
  // The countdown stays stopped: wait well past a whole minute of 20 ms ticks.
  QSignalSpy finished(h.window.data(), &QDialog::finished);
  // wait() returns false when no signal came in time. A full countdown takes 60 ticks of 20 ms,
  // 1200 ms, so 1500 ms would have seen it end.
  EXPECT_FALSE(finished.wait(1500));
  EXPECT_EQ(h.window->windowTitle(), "Zelvane");
  QTest::mouseClick(h.Find<QPushButton>("cmdClose"), Qt::LeftButton);
  EXPECT_EQ(finished.count(), 1);
}

// When the preparation returns false its last status text stays in the label, no messages window
// is loaded, and the cancel button closes the window at once, as there is no engine run to wait
// for.
TEST(RunWindowTest, AFailedPreparationLeavesOnlyAnnulerWhichCloses) {
  Harness h([](BackupRun&, ZipSetup&, RunReporter& reporter, std::string&) {
    reporter.Info("Erreur dans l'en-tête du fichier /sets/x.zlv");
    return false;
  });
  ZTRY_COMPARE(h.Info(), QStringLiteral("Erreur dans l'en-tête du fichier /sets/x.zlv"));
  // RunFlag is sent before the preparation runs, so it is logged even when the preparation is
  // refused.
  EXPECT_EQ(*h.calls, std::vector<std::string>{"RunFlag 1"});  // never started
  EXPECT_FALSE(h.window->HasMessagesWindow());
  EXPECT_TRUE(h.Shown("cmdCancel"));
  QSignalSpy finished(h.window.data(), &QDialog::finished);
  QTest::mouseClick(h.Find<QPushButton>("cmdCancel"), Qt::LeftButton);
  EXPECT_EQ(finished.count(), 1);
}

// With the real engine and a set file on disk.
TEST(RunWindowTest, RunsARealSetFileToTheEnd) {
  test::TempDir dir;
  test::ScriptedDialogs dialogs;
  dir.Write("src/a.txt", "alpha");
  dir.Write("src/b.txt", "beta");
  fs::create_directory(dir.path() / "dest");
  // Writes a set file with CR LF line ends whose only varying field is the destination; its mask
  // takes the two text files in src.
  const auto write = [&](const std::string& name, const std::string& dest) {
    return dir.Write(name, "Set de sauvegarde Zelvane\r\n2.0.0\r\n" + dest + "\r\n0\r\n3\r\n0\r\n0\r\nB" + dir.str() +
                               "/src/*.txt\r\n");
  };
  {
    frmExecution window(PreparationFromSetFile(write("Good.zlv", dir.str() + "/dest")));
    window.SetTickInterval(60000);
    window.show();
    // The real engine works on real files, hence a limit of 20 s.
    ZTRY_COMPARE_WITH_TIMEOUT(window.findChild<QLabel*>("lblInfo")->text(), QStringLiteral("Opération terminée."), 20000);
    // The archive takes its name from the set file: Good.zlv gives Good01.zip.
    EXPECT_TRUE(fs::exists(dir.path() / "dest" / "Good01.zip"));
  }
  {
    // The same set with a destination folder that was never created, so the engine cannot write
    // its archive and the run ends in error.
    frmExecution window(PreparationFromSetFile(write("Bad.zlv", dir.str() + "/missing")));
    window.SetTickInterval(60000);
    window.show();
    ZTRY_VERIFY_WITH_TIMEOUT(window.findChild<QPushButton*>("cmdMessage")->isVisible(), 20000);
    EXPECT_EQ(window.findChild<QLabel*>("lblInfo")->text(),
              "Des erreurs ont été rencontrées lors de la compression des fichiers.");
    EXPECT_TRUE(window.Messages()->Dock()->Text().contains("zip error"));
  }
  // Both outcomes must be told in the run window itself, without any dialog.
  EXPECT_TRUE(dialogs.shown.empty());
}

}  // namespace
}  // namespace zelvane

namespace zelvane {
namespace {

// Control characters, the delete character, bytes that are not valid UTF-8 and the Unicode line
// separator are shown byte by byte as \x and two capital hex digits. Accents and markup are shown
// as they are.
TEST(RunWindowTest, NamesAreShownEscapedAndAsPlainText) {
  const struct {
    const char* what;
    // When adding a case, mind that a hex escape takes in every hex digit after it: a letter from
    // a to f right behind one would change the byte.
    std::string name;
    QString shown;
  } cases[] = {
      {"line feeds", "a/lf\nOpération terminée.\n.txt", QStringLiteral("a/lf\\x0AOpération terminée.\\x0A.txt")},
      {"carriage return", "a/cr\rfin.txt", QStringLiteral("a/cr\\x0Dfin.txt")},
      {"escape codes", "a/\x1b[31mrouge.txt", QStringLiteral("a/\\x1B[31mrouge.txt")},
      {"tab", "a/tab\tx.txt", QStringLiteral("a/tab\\x09x.txt")},
      {"delete", "a/del\x7f.txt", QStringLiteral("a/del\\x7F.txt")},
      {"accents", "a/été à Noël.txt", QStringLiteral("a/été à Noël.txt")},
      {"Latin-1 bytes", "a/r\xe9sum\xe9.txt", QStringLiteral("a/r\\xE9sum\\xE9.txt")},
      {"line separator", "a/x\xe2\x80\xa8y.txt", QStringLiteral("a/x\\xE2\\x80\\xA8y.txt")},
      {"markup", "a/<b>gras</b> &amp;.txt", QStringLiteral("a/<b>gras</b> &amp;.txt")},
  };
  Harness h;
  ZTRY_VERIFY(!h.calls->empty() && h.calls->back() == "StartZip");
  auto* label = h.Find<QLabel>("lblInfo");
  // With any other format a QLabel could take <b> in a file name for markup and hide it.
  EXPECT_EQ(label->textFormat(), Qt::PlainText);
  for (const auto& c : cases) {
    h.fake->Post([name = c.name](ZipEvents& e) { e.Progress("  adding: " + name); });
    ZTRY_COMPARE(h.Info(), QStringLiteral("Traite\n") + c.shown);
    // Tooltips have no plain text setting and guess at markup, so the name is expected in its
    // HTML-escaped form, on one line.
    EXPECT_EQ(label->toolTip(), Qt::convertFromPlainText(c.shown, Qt::WhiteSpaceNoWrap)) << c.what;
  }
}

using test::ExpectTextsFit;

void Save(QWidget* window, const char* name) { test::SaveScreenshot(window, name); }

TEST(RunWindowTest, TextsFitDuringARunAtTheEndAndInTheMessages) {
  Harness h;
  h.window->SetTickInterval(60000);
  ZTRY_VERIFY(!h.calls->empty() && h.calls->back() == "StartZip");
  h.fake->Post([](ZipEvents& e) {
    e.Totals(3, 3000);
    e.BytesDone(1200);
    e.Progress("  adding: home/anne/Documents/Rapports 2026/rapport annuel.odt");
  });
  ZTRY_VERIFY(h.Info().startsWith("Traite"));
  ExpectTextsFit(h.window);
  Save(h.window, "run-window-running.png");
  // A long path: the file name stays in sight, the folder part is elided in
  // its middle, the whole path is the tooltip.
  const std::string deep =
      "home/anne/Documents/Administration/Impôts et déclarations/2026/Justificatifs de frais réels/"
      "Déplacements professionnels/relevé kilométrique de décembre.ods";
  h.fake->Post([deep](ZipEvents& e) { e.Progress("  adding: " + deep); });
  // Waits on the tooltip because the label is elided and never equals the whole path.
  ZTRY_COMPARE(h.Find<QLabel>("lblInfo")->toolTip(), Qt::convertFromPlainText(QString::fromStdString(deep), Qt::WhiteSpaceNoWrap));
  EXPECT_TRUE(h.Info().endsWith(QStringLiteral("relevé kilométrique de décembre.ods")));
  EXPECT_TRUE(h.Info().contains(QChar(0x2026)));  // "…"
  ExpectTextsFit(h.window);
  Save(h.window, "run-window-long-path.png");
  h.fake->Post([](ZipEvents& e) {
    e.Progress("zip warning: could not open for reading: /home/anne/verrou.lck (accès refusé)\n");
    e.Progress("zip warning: could not open for reading: /media/anne/CLE/Photos (répertoire introuvable)\n");
    e.Progress("zip warning: Not all files were readable\n");
    e.Complete(18);
  });
  ZTRY_VERIFY(h.Shown("cmdMessage"));
  ZTRY_VERIFY(h.Find<QPushButton>("cmdClose")->isEnabled());
  ExpectTextsFit(h.window);
  Save(h.window, "run-window-error.png");
  frmMessage* messages = h.window->Messages();
  // Shown without a modal loop, so the test can go on and measure its texts.
  messages->show();
  ZTRY_VERIFY(messages->isVisible());
  ExpectTextsFit(messages);
  Save(messages, "messages-window.png");
  messages->close();
}

// With the desktop's font at 12 or 13 pt the window grows as a whole: every
// caption is whole, "Précisions..." included, and nothing covers anything.
TEST(RunWindowTest, EveryCaptionFitsAt12And13Points) {
  // The font belongs to the whole application, so it is kept here and put back at the end; later
  // tests would otherwise run with the large one.
  const QFont usual = QApplication::font();
  for (const int points : {12, 13}) {
    SCOPED_TRACE(points);
    QFont large = usual;
    large.setPointSize(points);
    QApplication::setFont(large);
    {
      // Built after the font is set, so that the window lays itself out with it, and destroyed at
      // the end of the inner block, before the font changes again.
      Harness h;
      h.window->SetTickInterval(60000);
      ZTRY_VERIFY(!h.calls->empty() && h.calls->back() == "StartZip");
      h.fake->Post([](ZipEvents& e) {
        e.Totals(2, 2000);
        e.Progress("  adding: home/anne/Documents/rapport.odt");
      });
      ZTRY_VERIFY(h.Info().startsWith("Traite"));
      ExpectTextsFit(h.window);
      h.fake->Post([](ZipEvents& e) {
        e.Progress("zip warning: name not matched: /home/anne/Musique/*.flac (aucun fichier ne correspond)\n");
        e.Complete(18);
      });
      // The end of the run shows the widest row of buttons, "Précisions..." beside "Fermer", so
      // overlap is checked in that state.
      ZTRY_VERIFY(h.Shown("cmdMessage"));
      ExpectTextsFit(h.window);
      test::ExpectNoOverlap(h.window);
      const QRect inside = h.window->rect();
      for (const char* name : {"cmdMessage", "cmdClose"})
        EXPECT_TRUE(inside.contains(h.Find<QPushButton>(name)->geometry())) << name;
      ZTRY_VERIFY(h.Find<QPushButton>("cmdClose")->isEnabled());
      if (points == 13) Save(h.window, "run-window-13pt.png");
    }
  }
  QApplication::setFont(usual);
}

TEST(RunWindowTest, ASuccessWithWarningsSaysSoAndOffersTheDetails) {
  Harness h;
  h.window->SetTickInterval(60000);
  ZTRY_VERIFY(!h.calls->empty() && h.calls->back() == "StartZip");
  // Code 0 with a kept archive is a success, yet the two warnings before it are enough to change
  // the final text and bring up the details button.
  h.fake->Post([](ZipEvents& e) {
    e.Totals(2, 2000);
    e.Progress("  adding: home/anne/Documents/rapport.odt");
    e.Progress(" (deflated 61%)");
    e.Progress("zip warning: skipped: /home/anne/Documents/ancien lien.odt (lien symbolique cassé : ignoré)\n");
    e.Progress("zip warning: name not matched: /home/anne/Musique/*.flac (aucun fichier ne correspond au masque)\n");
    e.BytesDone(2000);
    e.ArchiveKept("/home/anne/Sauvegardes/Quotidien03.zip");
    e.Complete(0);
  });
  ZTRY_COMPARE(h.Info(), QStringLiteral("Opération terminée avec des avertissements."));
  EXPECT_TRUE(h.Shown("cmdMessage"));
  EXPECT_TRUE(h.Shown("cmdClose"));
  ZTRY_VERIFY(h.Find<QPushButton>("cmdClose")->isEnabled());
  ExpectTextsFit(h.window);
  Save(h.window, "run-window-warnings.png");
  EXPECT_TRUE(h.window->Messages()->Dock()->Text().contains(QStringLiteral("lien symbolique cassé")));
}

}  // namespace
}  // namespace zelvane

namespace zelvane {
namespace {

// onEnded hears once how the run ended, with the messages the window holds.
TEST(RunWindowTest, TheEndIsToldOnceWithTheMessages) {
  struct Ended {
    int result;
    bool warnings;
    QString messages;
  };
  // A refused preparation reports 100, a result that no engine event gave, and passes the
  // preparation's status text as the message although no engine message came.
  const struct {
    const char* name;
    bool prepares;
    int code;
    const char* message;
    Ended expected;
  } cases[] = {
      {"success", true, 0, nullptr, {0, false, ""}},
      {"error with a message", true, 18, "zip warning: could not open: /a (accès refusé)\n", {18, true, "accès refusé"}},
      {"preparation refused", false, 0, nullptr, {100, false, "Erreur dans l'en-tête du fichier /sets/x.zlv"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h(c.prepares ? Harness::DefaultPreparation()
                         : frmExecution::Preparation([](BackupRun&, ZipSetup&, RunReporter& reporter, std::string&) {
                             reporter.Info("Erreur dans l'en-tête du fichier /sets/x.zlv");
                             return false;
                           }));
    h.window->SetTickInterval(60000);
    std::vector<Ended> ended;
    // Set after the constructor has already called show(). The refused case relies on the
    // preparation's end being told later than that.
    h.window->onEnded = [&ended](int result, bool warnings, const QString& messages) {
      ended.push_back({result, warnings, messages});
    };
    if (c.prepares) {
      ZTRY_VERIFY(!h.calls->empty() && h.calls->back() == "StartZip");
      // A null message becomes an empty string, since building a std::string from null is
      // undefined; empty then means that no Progress event is sent.
      const std::string message = c.message ? c.message : "";
      const int code = c.code;
      h.fake->Post([message, code](ZipEvents& e) {
        if (!message.empty()) e.Progress(message);
        e.Complete(code);
      });
    }
    ZTRY_COMPARE(ended.size(), 1u);
    EXPECT_EQ(ended[0].result, c.expected.result);
    EXPECT_EQ(ended[0].warnings, c.expected.warnings);
    // contains("") is true for any text, so a case that expects no message needs a check of its
    // own, which lets white space pass.
    if (c.expected.messages.isEmpty()) EXPECT_TRUE(ended[0].messages.trimmed().isEmpty()) << ended[0].messages.toStdString();
    else EXPECT_TRUE(ended[0].messages.contains(c.expected.messages)) << ended[0].messages.toStdString();
  }
}

// The off-site copy after a kept archive, with the real rclone and the local
// backend: a run begun in a real destination, the engine's archive written by
// the test.
struct CopyHarness {
  // `reachable`: the local folder `remote`; otherwise a remote rclone does not know.
  explicit CopyHarness(bool reachable) {
    // Only "loc" is written to the rclone configuration below, so a copy to "absent" has to fail.
    const std::string location = reachable ? "loc:" + remote : "absent:copies";
    fs::create_directories(dest);
    fs::create_directories(remote);
    test::WriteRcloneConfig("[loc]\ntype = local\n\n");
    h = std::make_unique<Harness>(
        [this](BackupRun& run, ZipSetup& zip, RunReporter& reporter, std::string&) {
          RunSet set;
          set.destination = dest;
          set.setName = "Daily";
          // Begin sets up a real run in `dest`, which sends the engine the archive path that
          // KeepArchive reads back from the log.
          return run.Begin(set, zip, reporter);
        },
        [location](frmExecution& window) { window.SetRemote(offsite::Remote{location, 0, "poste_0a1b", {}}); });
  }
  // The engine writes and keeps its archive, then completes.
  void KeepArchive(std::size_t size = 1000) {
    ZTRY_VERIFY(!h->calls->empty() && h->calls->back() == "StartZip");
    // Entry 0 is "RunFlag 1" and entry 1 "ZipFileName " followed by the path; cutting the prefix
    // leaves the path that the window expects to see kept.
    const std::string path = (*h->calls)[1].substr(std::string("ZipFileName ").size());
    // The stream is a temporary, closed at the end of this statement, so the file is complete
    // before ArchiveKept is posted.
    std::ofstream(path, std::ios::binary) << std::string(size, 'z');
    h->fake->Post([path](ZipEvents& e) {
      e.ArchiveKept(path);
      e.Complete(0);
    });
  }
  std::string Messages() const { return h->window->Messages()->Dock()->Text().toStdString(); }
  // With ZELVANE_SCREENSHOT_DIR set (under xvfb-run), the window as it is now.
  void Screenshot(const char* name) const {
    const QByteArray folder = qgetenv("ZELVANE_SCREENSHOT_DIR");
    if (!folder.isEmpty()) {
      EXPECT_TRUE(h->window->grab().save(QString::fromUtf8(folder) + "/" + name));
    }
  }

  test::TempDir dir;
  std::string dest = dir.str() + "/Sauvegardes";
  std::string remote = dir.str() + "/distant";
  std::unique_ptr<Harness> h;
};

TEST(RunWindowOffsiteTest, CopiesTheKeptArchiveThenEndsAsUsual) {
  CopyHarness c(true);
  c.KeepArchive();
  ZTRY_COMPARE(c.h->Info(), QStringLiteral("Opération terminée et copiée hors site."));
  // Exactly one entry: the copy has arrived and no temporary is left beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(c.remote), fs::directory_iterator()), 1);
  EXPECT_FALSE(c.h->Shown("cmdMessage"));
}

TEST(RunWindowOffsiteTest, AFailedCopySaysSoAndGivesRclonesReason) {
  CopyHarness c(false);
  c.KeepArchive();
  // The engine completed with 0, so the text keeps the two results apart: the backup is done, only
  // the copy failed.
  ZTRY_COMPARE(c.h->Info(), QStringLiteral("Sauvegarde terminée, mais la copie hors site a échoué."));
  EXPECT_TRUE(c.h->Shown("cmdMessage"));
  ZTRY_VERIFY(c.h->Find<QPushButton>("cmdMessage")->isEnabled());
  c.Screenshot("run-window-offsite-failed.png");
  EXPECT_NE(c.Messages().find("Le stockage « absent » n'existe pas dans la configuration de rclone : ajoutez-le "
                              "avec « rclone config », ou choisissez-en un autre."),
            std::string::npos)
      << c.Messages();
  EXPECT_NE(c.Messages().find("Précisions : "), std::string::npos) << c.Messages();
  // The failed copy leaves the local archive where it is.
  EXPECT_TRUE(fs::exists(c.dest + "/Daily01.zip"));
}

TEST(RunWindowOffsiteTest, CancelDuringTheUploadKeepsTheArchive) {
  ::setenv("RCLONE_BWLIMIT", "2M", 1);
  CopyHarness c(true);
  // rclone reads its bandwidth limit from the environment: 6 MiB at 2 MiB a second take about 3 s,
  // long enough to click while the upload is still running.
  c.KeepArchive(6 * 1024 * 1024);
  // Clicking before this text appears could cancel the backup run instead of the copy.
  ZTRY_VERIFY(c.h->Info().startsWith(QStringLiteral("Copie hors site : ")));
  EXPECT_TRUE(c.h->Shown("cmdCancel"));
  c.Screenshot("run-window-offsite-upload.png");
  QTest::mouseClick(c.h->Find<QPushButton>("cmdCancel"), Qt::LeftButton);
  ZTRY_COMPARE(c.h->Info(), QStringLiteral("Sauvegarde terminée, mais la copie hors site a été annulée."));
  ::unsetenv("RCLONE_BWLIMIT");
  EXPECT_NE(c.Messages().find("La copie hors site a été annulée."), std::string::npos) << c.Messages();
  // The temporary goes on a thread of its own.
  offsite::AwaitCleanUps(std::chrono::seconds(30));
  // Checked only after the clean-up has been waited for; until then the partial upload may still
  // be there.
  EXPECT_TRUE(fs::is_empty(c.remote));
  // Cancelling the copy must not touch the local archive, so its full size is checked, not just
  // that it exists.
  EXPECT_EQ(fs::file_size(c.dest + "/Daily01.zip"), 6u * 1024 * 1024);
}

}  // namespace
}  // namespace zelvane

namespace zelvane {
namespace {

// What caches and exclusions left out comes as a note: in the messages,
// without its mark, and the run still ends as a clean one.
TEST(RunWindowNotesTest, ANoteJoinsTheMessagesWithoutMakingAWarning) {
  Harness h;
  ZTRY_VERIFY(!h.calls->empty() && h.calls->back() == "StartZip");
  h.fake->Post([](ZipEvents& e) {
    e.Totals(1, 10);
    // The mark at the front is what tells a note from a warning; without it this line would be
    // handled like any other message.
    e.Progress(std::string(kNoteMark) + "La corbeille n'a pas été sauvegardée : /home/anne/.local/share/Trash (2,0 Ko).\n");
    e.BytesDone(10);
    e.ArchiveKept("/home/anne/Sauvegardes/Quotidien01.zip");
    e.Complete(0);
  });
  // A warning would have given the longer text "avec des avertissements", so the exact match shows
  // that the note was not counted as one.
  ZTRY_COMPARE(h.Info(), QStringLiteral("Opération terminée."));
  // The whole text is compared, so a mark left in front of the note would fail the test.
  EXPECT_EQ(h.window->Messages()->Dock()->Text(),
            QStringLiteral("La corbeille n'a pas été sauvegardée : /home/anne/.local/share/Trash (2,0 Ko).\n"));
}

}  // namespace
}  // namespace zelvane
