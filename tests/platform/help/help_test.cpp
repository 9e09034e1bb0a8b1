// The help window and its bundled pages: the window opens on the first page,
// its buttons browse, every link of every page leads to a bundled page and
// anchor, and the pages speak of what the program does.
#include "platform/help/help.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QMap>
#include <QPushButton>
#include <QRegularExpression>
#include <QSet>
#include <QTest>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFragment>
#include <QToolButton>

namespace zelvane {
namespace {

// The same resources have two spellings: ":/help" for QFile and QDir, "qrc:/help/" for the URLs
// built by PageUrl.
const QString kFolder = QStringLiteral(":/help");

// Finds the window by its object name among the visible top-level ones, so a window closed but not
// yet deleted is passed over. Returns null when none is open.
frmAide* OpenWindow() {
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (w->objectName() == "frmAide" && w->isVisible()) return qobject_cast<frmAide*>(w);
  }
  return nullptr;
}

// Lets a test check that there is a single window, and wait for zero before it ends so that the
// next test starts without one.
int OpenWindows() {
  int count = 0;
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->objectName() == "frmAide" && w->isVisible()) ++count;
  return count;
}

QUrl PageUrl(const QString& name) { return QUrl(QStringLiteral("qrc:/help/") + name); }

QStringList Pages() {
  HelpHomePage();  // registers the bundled pages
  return QDir(kFolder).entryList({QStringLiteral("*.html")}, QDir::Files, QDir::Name);
}

// The raw HTML, for what is lost once a page is turned into a document, such as scripts and class
// attributes. A file that cannot be opened gives an empty string.
QString Source(const QString& name) {
  QFile file(kFolder + "/" + name);
  if (!file.open(QIODevice::ReadOnly)) return {};
  return QString::fromUtf8(file.readAll());
}

// One page as the help browser reads it: its links, its anchors, its text.
struct Page {
  QString title;
  QString text;
  QStringList links;       // href of every link, as written
  QSet<QString> anchors;   // names a link can point at with "#name"
};

// Lets QTextBrowser parse the page, then goes through each fragment of each block. A link whose
// text changes format midway spans several fragments and is listed once for each, which does no
// harm to the tests that look links up.
Page Load(const QString& name) {
  QTextBrowser browser;
  browser.setSource(PageUrl(name));
  const QTextDocument* doc = browser.document();
  Page page;
  page.title = doc->metaInformation(QTextDocument::DocumentTitle);
  page.text = doc->toPlainText();
  for (QTextBlock block = doc->begin(); block.isValid(); block = block.next()) {
    for (auto it = block.begin(); !it.atEnd(); ++it) {
      const QTextCharFormat format = it.fragment().charFormat();
      if (!format.isAnchor()) continue;
      // One anchor may carry a target, names, or both, so the two are read independently.
      if (!format.anchorHref().isEmpty()) page.links << format.anchorHref();
      for (const QString& anchor : format.anchorNames()) page.anchors.insert(anchor);
    }
  }
  return page;
}

// Keyed by bare file name, such as "set.html", which is also what the link tests reduce their
// targets to.
QMap<QString, Page> LoadAll() {
  QMap<QString, Page> pages;
  for (const QString& name : Pages()) pages.insert(name, Load(name));
  return pages;
}

QString AllText(const QMap<QString, Page>& pages) {
  QString text;
  for (const Page& page : pages) text += page.text + "\n";
  // Runs of white space become one space, so a phrase broken over two lines can still be found.
  return text.simplified();
}

TEST(HelpTest, TheHelpIsBundledWithAHomePageAndAStyleSheet) {
  const QStringList pages = Pages();
  EXPECT_TRUE(pages.contains("index.html"));
  EXPECT_GE(pages.size(), 5);
  EXPECT_TRUE(QFile::exists(kFolder + "/style.css"));
  EXPECT_EQ(HelpHomePage(), PageUrl("index.html"));
}

TEST(HelpTest, ShowHelpOpensTheWindowOnTheFirstPage) {
  ShowHelp(nullptr);
  frmAide* window = OpenWindow();
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(window->windowTitle(), "Aide sur Zelvane");
  EXPECT_EQ(window->Browser()->source(), HelpHomePage());
  EXPECT_EQ(window->Browser()->documentTitle(), "Aide sur Zelvane");
  EXPECT_TRUE(window->Browser()->toPlainText().contains("Sommaire"));
  auto* home = window->findChild<QToolButton*>("cmdSommaire");
  auto* back = window->findChild<QToolButton*>("cmdPrecedent");
  auto* next = window->findChild<QToolButton*>("cmdSuivant");
  auto* close = window->findChild<QPushButton*>("cmdFermer");
  // Stops here if a button is missing, before the pointers are used.
  ASSERT_TRUE(home && back && next && close);
  EXPECT_EQ(home->text(), "Sommaire");
  EXPECT_EQ(back->text(), "Précédent");
  EXPECT_EQ(next->text(), "Suivant");
  EXPECT_EQ(close->text(), "Fermer");
  // Nothing has been browsed yet, so there is no page to go back or forward to.
  EXPECT_FALSE(back->isEnabled());
  EXPECT_FALSE(next->isEnabled());
  QTest::mouseClick(close, Qt::LeftButton);
  EXPECT_TRUE(QTest::qWaitFor([] { return OpenWindows() == 0; }));
}

TEST(HelpTest, ShowHelpAgainBringsBackTheOneWindowOnItsFirstPage) {
  QWidget owner;
  owner.show();
  ShowHelp(&owner);
  frmAide* window = OpenWindow();
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(window->parentWidget(), &owner);
  // Leaves the first page, so that the second ShowHelp has to bring the window back to it.
  window->Browser()->setSource(PageUrl("rotation.html"));
  ShowHelp(&owner);
  EXPECT_EQ(OpenWindows(), 1);
  // The same pointer: the window is reused, not built again.
  EXPECT_EQ(OpenWindow(), window);
  EXPECT_EQ(window->Browser()->source(), HelpHomePage());
  QTest::keyClick(window->Browser(), Qt::Key_Escape);
  EXPECT_TRUE(QTest::qWaitFor([] { return OpenWindows() == 0; }));
}

TEST(HelpTest, ALinkClickedThenPrecedentSuivantAndSommaireBrowse) {
  ShowHelp(nullptr);
  frmAide* window = OpenWindow();
  ASSERT_NE(window, nullptr);
  QTextBrowser* browser = window->Browser();
  // The click below relies on the position of the text in the viewport, which is settled only once
  // the window is really shown.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window));

  // Click the first link to the page about the backup set.
  QTextCursor cursor(browser->document());
  bool found = false;
  for (QTextBlock block = browser->document()->begin(); block.isValid() && !found; block = block.next()) {
    for (auto it = block.begin(); !it.atEnd(); ++it) {
      if (it.fragment().charFormat().anchorHref() == "set.html") {
        // One character past the start of the link, so that the point clicked lies within its text
        // and not on its leading edge.
        cursor.setPosition(it.fragment().position() + 1);
        found = true;
        // Leaves only the inner loop; the outer one stops on found.
        break;
      }
    }
  }
  ASSERT_TRUE(found);
  const QPoint point = browser->cursorRect(cursor).center();
  // The link must be visible without scrolling, otherwise the click would land outside the
  // viewport.
  ASSERT_TRUE(browser->viewport()->rect().contains(point));
  QTest::mouseClick(browser->viewport(), Qt::LeftButton, {}, point);
  EXPECT_TRUE(QTest::qWaitFor([&] { return browser->source() == PageUrl("set.html"); }));

  auto* home = window->findChild<QToolButton*>("cmdSommaire");
  auto* back = window->findChild<QToolButton*>("cmdPrecedent");
  auto* next = window->findChild<QToolButton*>("cmdSuivant");
  EXPECT_TRUE(back->isEnabled());
  QTest::mouseClick(back, Qt::LeftButton);
  EXPECT_EQ(browser->source(), HelpHomePage());
  EXPECT_TRUE(next->isEnabled());
  QTest::mouseClick(next, Qt::LeftButton);
  EXPECT_EQ(browser->source(), PageUrl("set.html"));
  // Starts from an address with an anchor, to check that Sommaire leads to the plain first page
  // from there too.
  browser->setSource(PageUrl("planification.html#codes"));
  QTest::mouseClick(home, Qt::LeftButton);
  EXPECT_EQ(browser->source(), HelpHomePage());
  window->close();
  EXPECT_TRUE(QTest::qWaitFor([] { return OpenWindows() == 0; }));
}

TEST(HelpTest, EveryLinkLeadsToABundledPageAndAnchor) {
  const QMap<QString, Page> pages = LoadAll();
  ASSERT_FALSE(pages.isEmpty());
  for (auto it = pages.cbegin(); it != pages.cend(); ++it) {
    EXPECT_FALSE(it->links.isEmpty()) << it.key().toStdString() << " has no link";
    for (const QString& href : it->links) {
      // Resolved as the browser would do it: on planification.html, "#codes" becomes
      // qrc:/help/planification.html#codes, and "set.html" becomes qrc:/help/set.html.
      const QUrl target = PageUrl(it.key()).resolved(QUrl(href));
      const std::string where = it.key().toStdString() + " → " + href.toStdString();
      const QString file = target.path().section('/', -1);
      if (target.scheme() != "qrc" || !pages.contains(file)) {
        ADD_FAILURE() << where << " names no bundled page";
        // Without this, a link with an anchor to an unknown page would be reported a second time
        // below.
        continue;
      }
      if (target.hasFragment()) {
        EXPECT_TRUE(pages[file].anchors.contains(target.fragment()))
            << where << " names no anchor of " << file.toStdString();
      }
    }
  }
}

// Follows the links outwards from index.html. A page is marked as seen when it is queued, so it is
// queued once at most and the loop ends even though pages link back to each other.
TEST(HelpTest, EveryPageIsReachableFromTheFirstOne) {
  const QMap<QString, Page> pages = LoadAll();
  QSet<QString> seen{QStringLiteral("index.html")};
  QStringList todo{QStringLiteral("index.html")};
  while (!todo.isEmpty()) {
    const QString name = todo.takeFirst();
    for (const QString& href : pages[name].links) {
      const QString file = PageUrl(name).resolved(QUrl(href)).path().section('/', -1);
      // Targets that are not bundled are passed over here; EveryLinkLeadsToABundledPageAndAnchor
      // reports them.
      if (pages.contains(file) && !seen.contains(file)) {
        seen.insert(file);
        todo << file;
      }
    }
  }
  for (const QString& name : pages.keys()) EXPECT_TRUE(seen.contains(name)) << name.toStdString() << " is never linked";
}

TEST(HelpTest, PagesLoadOnlyBundledFilesAndNoScript) {
  // Captures what stands between the double quotes of src and href. The "re" delimiter is needed
  // because the pattern itself contains )", which would end a plain raw string.
  static const QRegularExpression attribute(QStringLiteral(R"re((?:src|href)\s*=\s*"([^"]*)")re"));
  for (const QString& name : Pages()) {
    const QString html = Source(name);
    ASSERT_FALSE(html.isEmpty()) << name.toStdString();
    // Looked for in the source, since the text of a loaded page would not show a script.
    EXPECT_FALSE(html.contains("<script", Qt::CaseInsensitive)) << name.toStdString();
    EXPECT_TRUE(html.contains(R"(href="style.css")")) << name.toStdString() << " does not use the style sheet";
    for (auto m = attribute.globalMatch(html); m.hasNext();) {
      const QUrl target = PageUrl(name).resolved(QUrl(m.next().captured(1)));
      EXPECT_EQ(target.scheme(), "qrc") << name.toStdString() << ": " << target.toString().toStdString();
      // The path of qrc:/help/style.css is /help/style.css, and a leading colon makes it a name
      // QFile understands. The path leaves out any anchor.
      EXPECT_TRUE(QFile::exists(":" + target.path())) << name.toStdString() << ": " << target.toString().toStdString();
    }
  }
}

TEST(HelpTest, EveryPageHasATitleAndLeadsBackToTheContents) {
  const QMap<QString, Page> pages = LoadAll();
  for (auto it = pages.cbegin(); it != pages.cend(); ++it) {
    EXPECT_FALSE(it->title.isEmpty()) << it.key().toStdString();
    // The first page opens with its own title; the others open with the word "Sommaire", their way
    // back to it.
    EXPECT_TRUE(it->text.startsWith(it.key() == "index.html" ? it->title : "Sommaire"))
        << it.key().toStdString() << " starts with " << it->text.left(40).toStdString();
    if (it.key() != "index.html") {
      EXPECT_TRUE(it->links.contains("index.html")) << it.key().toStdString();
    }
  }
}

TEST(HelpTest, PagesExplainWhatTheProgramDoes) {
  const QMap<QString, Page> pages = LoadAll();
  // Each page with the phrases its text must contain, letter for letter: rewording a page, or a
  // label it quotes, means changing this table too.
  const QMap<QString, QStringList> topics{
      {"set.html",
       {"set de sauvegarde", ".zlv", "AES-256", "indispensable pour restaurer", "ne peut pas être retrouvé",
        "légèrement masqué", "lisible par son seul propriétaire"}},
      {"editeur.html",
       {"Répertoire destination", "Fichiers source", "un fichier", "un répertoire avec un masque",
        "un répertoire avec ses sous-répertoires", "Compression", "« Maximale »", "« Normale »", "« Rapide »",
        "« Aucune »", "Crypter les fichiers", "Changer le mot de passe", "Inclure les répertoires vides",
        "Nombre de sauvegardes à conserver", "« Fichier »", "« Données »", "« ? »", "« Aide sur Zelvane »",
        "« Association de fichiers... »", "« A propos de... »", "« Ajouter une ligne de donnée »",
        "« Supprimer une ligne de donnée »", "« Exécuter »", "Inser", "Suppr"}},
      {"ajout.html",
       {"« Ajout de données »", "« Sélection d'un ou plusieurs fichiers individuellement »",
        "« Sélection d'un répertoire »", "« Masque: »", "« Inclure les sous-répertoires »", "*.*",
        "« Afficher les éléments cachés »", "Ctrl+H", "prend les fichiers et les répertoires cachés comme les autres"}},
      {"execution.html",
       {"« Annuler »", "« Précisions... »", "« Fermer »", "Zelvane (fermeture automatique dans 59 s)",
        "Une minute après la fin", "double-clic", "Sans Titre", "« Opération terminée. »"}},
      {"rotation.html",
       {"Daily01.zip", "Daily02.zip", "Daily03.zip", "Le numéro 01 est toujours la plus ancienne archive",
        "supprimée", "renommée", "ne sont supprimées qu'une fois la nouvelle archive écrite et vérifiée", "aucune archive précédente n'est perdue"}},
      {"planification.html",
       {"zelvane-run FICHIER.zlv", "crontab -e", "[Timer]", "OnCalendar=", "systemctl --user enable --now",
        "Codes de sortie"}},
      {"restauration.html",
       {"J'ai tout perdu, sauf le disque de sauvegarde", "« Ouvrir une archive… »",
        "zelvane-run --list /media/anne/Sauvegardes", "« endommagée »", "home/anne/Documents/budget.ods",
        "sans le / du début", "unzip", "7z x", "AES-256", "gestionnaire d'archives"}},
  };
  for (auto it = topics.cbegin(); it != topics.cend(); ++it) {
    ASSERT_TRUE(pages.contains(it.key())) << it.key().toStdString();
    const QString text = pages[it.key()].text.simplified();
    for (const QString& phrase : *it) EXPECT_TRUE(text.contains(phrase)) << it.key().toStdString() << " lacks «" << phrase.toStdString() << "»";
  }
  // Restoring starts from the worst day.
  const QString restoring = Source("restauration.html");
  // The first second-level heading must be the one with the id "tout-perdu": any other placed
  // before it makes the two positions differ.
  EXPECT_EQ(restoring.indexOf(QStringLiteral("<h2")), restoring.indexOf(QStringLiteral("<h2 id=\"tout-perdu\">")));
  // The help speaks to users: no inner names of the program.
  const QString all = AllText(pages);
  for (const char* word : {"frmEdition", "frmExecution", "pcPwd", "pcChange", "mvkZip", "twips", "AddFileSpec"})
    EXPECT_FALSE(all.contains(QString::fromUtf8(word), Qt::CaseInsensitive)) << word;
}

// The exit codes listed in the help are those of zelvane-run's own usage text.
TEST(HelpTest, ExitCodesAreThoseOfTheRunner) {
  // The runner's source file is read as text, from a path the build supplies, so the usage text
  // stays the one reference for the codes.
  QFile runner(QStringLiteral(ZELVANE_RUNNER_MAIN));
  ASSERT_TRUE(runner.open(QIODevice::ReadOnly));
  const QString source = QString::fromUtf8(runner.readAll());
  // Matches a source line that is a string literal with a number, two spaces and a description: "
  // 0  texte\n" gives 0 and "texte". The lazy group leaves a closing \n out of the description,
  // and the multiline option lets ^ and $ match at each line.
  static const QRegularExpression line(QStringLiteral(R"re(^\s*"\s*(\d+)  (.+?)(?:\\n)?"\s*;?$)re"),
                                       QRegularExpression::MultilineOption);
  QMap<int, QString> expected;
  for (auto m = line.globalMatch(source); m.hasNext();) {
    const auto match = m.next();
    expected.insert(match.captured(1).toInt(), match.captured(2));
  }
  // If the usage text changed form and nothing matched, the first loop below would have nothing to
  // check and would pass.
  ASSERT_GE(expected.size(), 5) << "the runner's usage text was not found";

  static const QRegularExpression cell(QStringLiteral(R"(<td class="code">(\d+)</td>)"));
  QSet<int> listed;
  // Taken from the HTML because the "code" class that marks these cells does not appear in the
  // page's text.
  for (auto m = cell.globalMatch(Source("planification.html")); m.hasNext();) listed.insert(m.next().captured(1).toInt());
  const QString text = Load("planification.html").text.simplified();
  for (auto it = expected.cbegin(); it != expected.cend(); ++it) {
    EXPECT_TRUE(listed.contains(it.key())) << "code " << it.key() << " is missing";
    // Both sides are simplified, so spaces used for alignment in the usage text do not matter.
    EXPECT_TRUE(text.contains(it->simplified())) << "code " << it.key() << ": " << it->toStdString();
  }
  // The other direction: a code dropped from the runner must go from the help as well.
  for (int code : listed) EXPECT_TRUE(expected.contains(code)) << "code " << code << " is not the runner's";
}

// The buttons show their whole text. With ZELVANE_SCREENSHOT_DIR set (under
// xvfb-run) the window is also saved as a picture for a human look.
TEST(HelpTest, ButtonTextsFitAndScreenshot) {
  ShowHelp(nullptr);
  frmAide* window = OpenWindow();
  ASSERT_NE(window, nullptr);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
  for (QAbstractButton* button : window->findChildren<QAbstractButton*>()) {
    // A hidden button may never have been laid out, so its size would mean nothing.
    if (!button->isVisible()) continue;
    // The size hint is the room the button asks for with its text; a smaller width would cut the
    // text.
    EXPECT_LE(button->sizeHint().width(), button->width()) << button->text().toStdString();
    EXPECT_LE(button->fontMetrics().height(), button->height()) << button->text().toStdString();
  }
  const QByteArray folder = qgetenv("ZELVANE_SCREENSHOT_DIR");
  if (!folder.isEmpty()) {
    // Gives the window time to finish painting before the picture is taken.
    QTest::qWait(200);
    // save() returns false when the file cannot be written, so a folder that does not exist fails
    // the test.
    EXPECT_TRUE(window->grab().save(QString::fromUtf8(folder) + "/help-window.png"));
  }
  window->close();
  EXPECT_TRUE(QTest::qWaitFor([] { return OpenWindows() == 0; }));
}

}  // namespace
}  // namespace zelvane
