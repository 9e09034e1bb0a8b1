/*
 * Chooses where a saved set's archives are copied after each backup, through rclone.
 * CopieHorsSiteCommand first makes sure an encrypted rclone configuration can be opened, asking
 * for its password and storing it in the session keyring, then lists the remotes and opens the
 * dialog on that list. The dialog joins its remote and folder boxes into one location, which
 * OnTest tries on a worker thread and OnOK saves under the set's path. The worker shares an atomic
 * cancel flag with the dialog and hands its answer back through a queued call, so widgets are
 * touched on the window's thread alone.
 */
#include "editor/frmcopiehorssite.h"

#include "controls/accessible.h"
#include "controls/named.h"

#include <QDialogButtonBox>
#include <QFileInfo>
#include <QGridLayout>
#include <QProcess>
#include <QVBoxLayout>

#include "controls/accessible.h"
#include "core/offsite/rclone.h"
#include "core/offsite/setup.h"
#include "platform/dialogs.h"
#include "platform/offsitesettings.h"

namespace zelvane {
namespace {

QString ToQ(const std::string& text) { return QString::fromStdString(text); }

// Limit in milliseconds for one wait, not for a whole call: StoreInKeyring waits for the start and
// then for the end, so it can hold the window for about 20 seconds.
constexpr int kKeyringMs = 10000;

// Whether the keyring holds the configuration's password (what rclone's
// --password-command gets).
bool KeyringHasPassword() {
  // Waiting for the end also covers a secret-tool that could not start: the wait fails and the
  // answer is false, so the password is asked for.
  QProcess lookup;
  lookup.start(QStringLiteral("secret-tool"), {"lookup", "zelvane", "rclone-config"});
  if (!lookup.waitForFinished(kKeyringMs)) {
    // A killed process is still waited for, so that the QProcess is not destroyed while its
    // program runs.
    lookup.kill();
    lookup.waitForFinished();
    return false;
  }
  // An exit code of 0 with nothing printed counts as no password. The output is looked at for
  // being empty and then dropped.
  return lookup.exitStatus() == QProcess::NormalExit && lookup.exitCode() == 0 &&
         !lookup.readAllStandardOutput().isEmpty();
}

// "" once `password` is in the keyring; otherwise the French reason.
std::string StoreInKeyring(const QString& password) {
  // The password goes through standard input because a command line can be read by other
  // processes. The attribute pair "zelvane", "rclone-config" must stay the same as in
  // KeyringHasPassword, or what is stored here would not be found there.
  QProcess store;
  store.start(QStringLiteral("secret-tool"),
              {"store", "--label=Zelvane : mot de passe de la configuration de rclone", "zelvane", "rclone-config"});
  if (!store.waitForStarted(kKeyringMs))
    return "Le trousseau ne peut pas être utilisé : secret-tool n'est pas installé (paquet Debian « libsecret-tools »).";
  QByteArray bytes = password.toUtf8();
  store.write(bytes);
  bytes.fill('\0');
  // End of input tells secret-tool that the password is complete. Qt closes the channel after the
  // pending bytes are written, so nothing is cut off; without this the program could wait for more
  // until the time limit.
  store.closeWriteChannel();
  if (!store.waitForFinished(kKeyringMs)) {
    store.kill();
    store.waitForFinished();
    return "Le trousseau n'a pas répondu : le mot de passe de la configuration de rclone n'y a pas été gardé.";
  }
  // A crash and a non-zero exit code give the same French sentence. What the program wrote on its
  // error output is added on a second line, unless it is blank.
  if (store.exitStatus() != QProcess::NormalExit || store.exitCode() != 0) {
    std::string why = "Le mot de passe de la configuration de rclone n'a pas pu être gardé dans le trousseau.";
    const QString words = QString::fromLocal8Bit(store.readAllStandardError()).trimmed();
    if (!words.isEmpty()) why += "\r\nPrécisions : " + words.toStdString();
    return why;
  }
  return {};
}

}  // namespace

// With `refused` the text opens with a paragraph saying that the stored password did not work;
// otherwise %1 becomes an empty string and the explanation stands alone.
frmMotDePasseRclone::frmMotDePasseRclone(QWidget* owner, bool refused) : QDialog(owner) {
  setObjectName("frmMotDePasseRclone");
  setWindowTitle(QStringLiteral("Configuration de rclone chiffrée"));
  setModal(true);
  auto* lblExplication = Named(
      new QLabel(QStringLiteral("%1La configuration de rclone est chiffrée. Son mot de passe sera gardé dans le "
                                "trousseau de la session, pour que les copies hors site qui suivent les "
                                "sauvegardes puissent l'ouvrir sans vous le demander.")
                     .arg(refused ? QStringLiteral("Le mot de passe gardé dans le trousseau n'ouvre pas la "
                                                   "configuration de rclone : tapez le bon.\n\n")
                                  : QString()),
                 this),
      "lblExplication");
  lblExplication->setWordWrap(true);
  auto* lblMotDePasse = new QLabel(QStringLiteral("&Mot de passe de la configuration :"), this);
  txtMotDePasse_ = Named(new QLineEdit(this), "txtMotDePasse");
  txtMotDePasse_->setEchoMode(QLineEdit::Password);
  lblMotDePasse->setBuddy(txtMotDePasse_);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  auto* ok = Named(buttons->button(QDialogButtonBox::Ok), "cmdOK");
  ok->setText(QStringLiteral("OK"));
  // The box starts empty, so OK starts disabled; textChanged below enables it once something is
  // typed. An accepted dialog therefore has a password of at least one character.
  ok->setEnabled(false);
  Named(buttons->button(QDialogButtonBox::Cancel), "cmdAnnuler")->setText(QStringLiteral("Annuler"));
  ok->setText(QStringLiteral("&OK"));
  buttons->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("&Annuler"));
  DescribeControls(this, {
                             {"txtMotDePasse", "Mot de passe de la configuration",
                              "Le mot de passe qui ouvre la configuration chiffrée de rclone"},
                             {"cmdOK", "OK", "Garde le mot de passe dans le trousseau de la session"},
                             {"cmdAnnuler", "Annuler", "Ferme sans rien garder"},
                         });
  connect(txtMotDePasse_, &QLineEdit::textChanged, ok, [ok](const QString& text) { ok->setEnabled(!text.isEmpty()); });
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(lblExplication);
  layout->addWidget(lblMotDePasse);
  layout->addWidget(txtMotDePasse_);
  layout->addWidget(buttons);
  setMinimumWidth(420);
}

// Returned exactly as typed, without trimming, since spaces can belong to a password.
QString frmMotDePasseRclone::Password() const { return txtMotDePasse_->text(); }

// Builds the controls first and fills them last: the listing's failure, if there is one, goes to
// the result label, then the stored copy or the defaults go to the boxes. setPath_ is the settings
// key for LoadRemote and SaveRemote, and setName_ is passed to the trial.
frmCopieHorsSite::frmCopieHorsSite(const std::string& setPath, const std::string& setName, int setKept,
                                   const offsite::Remotes& remotes, QWidget* owner)
    : QDialog(owner), setPath_(setPath), setName_(setName) {
  setObjectName("frmCopieHorsSite");
  setWindowTitle(QStringLiteral("Copie hors site"));
  setModal(true);

  auto* lblSet = Named(new QLabel(QStringLiteral("Set : ") + QFileInfo(ToQ(setPath)).fileName(), this), "lblSet");
  lblSet->setToolTip(ToQ(setPath));
  auto* lblExplication = Named(
      new QLabel(QStringLiteral("Après chaque sauvegarde, l'archive est aussi envoyée par rclone vers ce stockage, "
                                "où les plus anciennes archives du set sont supprimées au-delà du nombre choisi."),
                 this),
      "lblExplication");
  lblExplication->setWordWrap(true);

  comStockage_ = Named(new QComboBox(this), "comStockage");
  // Editable, so that a remote can be typed when the listing failed or does not show it. NoInsert
  // keeps Enter from adding the typed text to the list.
  comStockage_->setEditable(true);
  comStockage_->setInsertPolicy(QComboBox::NoInsert);
  for (const auto& name : remotes.names) comStockage_->addItem(ToQ(name));
  auto* lblStockage = Named(new QLabel(QStringLiteral("&Stockage rclone :"), this), "lblStockage");
  lblStockage->setBuddy(comStockage_);
  txtDossier_ = Named(new QLineEdit(this), "txtDossier");
  txtDossier_->setPlaceholderText(QStringLiteral("Sauvegardes/Zelvane"));
  auto* lblDossier = Named(new QLabel(QStringLiteral("&Dossier :"), this), "lblDossier");
  lblDossier->setBuddy(txtDossier_);
  spnNombre_ = Named(new QSpinBox(this), "spnNombre");
  // 0 is the minimum, and a spin box shows its special text at the minimum: with setKept at 3, the
  // value 0 reads "autant que le set (3)". The number saved is then 0, not 3.
  spnNombre_->setRange(0, offsite::kMaxKeep);
  spnNombre_->setSpecialValueText(QStringLiteral("autant que le set (%1)").arg(setKept));
  auto* lblNombre = Named(new QLabel(QStringLiteral("&Archives à conserver :"), this), "lblNombre");
  lblNombre->setBuddy(spnNombre_);

  cmdTester_ = Named(new QPushButton(QStringLiteral("&Tester"), this), "cmdTester");
  cmdTester_->setToolTip(QStringLiteral("Lit le dossier, y écrit un petit fichier puis le supprime."));
  lblResultat_ = Named(new QLabel(this), "lblResultat");
  lblResultat_->setWordWrap(true);
  lblResultat_->setMinimumHeight(lblResultat_->fontMetrics().lineSpacing() * 4);  // a verdict and its precisions
  lblResultat_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  auto* lblAide = Named(
      new QLabel(QStringLiteral("Pour ajouter un compte (SFTP, WebDAV, S3, B2, Google Drive, OneDrive…), lancez "
                                "« rclone config » dans un terminal, puis rouvrez cette fenêtre. Zelvane ne garde "
                                "aucun compte ni clé. Une archive sans mot de passe est lisible par qui accède au "
                                "stockage : chiffrez le set, ou utilisez un stockage rclone « crypt »."),
                 this),
      "lblAide");
  lblAide->setWordWrap(true);

  auto* buttons = Named(new QDialogButtonBox(this), "buttons");
  cmdSupprimer_ = Named(buttons->addButton(QStringLiteral("&Ne plus copier"), QDialogButtonBox::DestructiveRole),
                        "cmdSupprimer");
  cmdOK_ = Named(buttons->addButton(QStringLiteral("&OK"), QDialogButtonBox::AcceptRole), "cmdOK");
  auto* cmdAnnuler = Named(buttons->addButton(QStringLiteral("Annu&ler"), QDialogButtonBox::RejectRole), "cmdAnnuler");
  // Enter in the dialog acts as OK, not as a trial or a removal.
  cmdOK_->setDefault(true);
  // Room for the whole caption whatever the style's margins.
  for (QPushButton* button : {cmdTester_, cmdSupprimer_})
    button->setMinimumWidth(button->fontMetrics().horizontalAdvance(button->text()) + 24);

  auto* grid = new QGridLayout;
  grid->addWidget(lblStockage, 0, 0);
  grid->addWidget(comStockage_, 0, 1);
  grid->addWidget(lblDossier, 1, 0);
  grid->addWidget(txtDossier_, 1, 1);
  grid->addWidget(lblNombre, 2, 0);
  grid->addWidget(spnNombre_, 2, 1);
  grid->addWidget(cmdTester_, 3, 0, Qt::AlignTop);
  grid->addWidget(lblResultat_, 3, 1);
  grid->setColumnStretch(1, 1);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(lblSet);
  layout->addWidget(lblExplication);
  layout->addLayout(grid);
  layout->addWidget(lblAide);
  layout->addWidget(buttons);
  setMinimumWidth(fontMetrics().averageCharWidth() * 64);

  DescribeControls(
      this, {
                {"comStockage", "Stockage rclone", "Le stockage de la configuration de rclone où les archives sont copiées"},
                {"txtDossier", "Dossier", "Le dossier du stockage qui reçoit les archives du set"},
                {"spnNombre", "Archives à conserver", "Nombre d'archives du set gardées sur le stockage"},
                {"cmdTester", "Tester", "Lit le dossier, y écrit un petit fichier puis le supprime"},
                {"lblResultat", "Résultat de l'essai", "Ce que l'essai du stockage a donné"},
                {"cmdSupprimer", "Ne plus copier", "Les archives de ce set ne seront plus copiées hors site"},
                {"cmdOK", "OK", "Garde le stockage choisi pour ce set"},
                {"cmdAnnuler", "Annuler", "Ferme sans rien changer"},
            });
  // Each button is connected by its own click. The box's accepted and rejected signals would not
  // report "Ne plus copier", whose role is destructive, and OK must go through OnOK's checks
  // before the dialog closes.
  connect(cmdTester_, &QPushButton::clicked, this, &frmCopieHorsSite::OnTest);
  connect(cmdOK_, &QPushButton::clicked, this, &frmCopieHorsSite::OnOK);
  connect(cmdSupprimer_, &QPushButton::clicked, this, &frmCopieHorsSite::OnRemove);
  connect(cmdAnnuler, &QPushButton::clicked, this, &QDialog::reject);
  DescribeControls(this, {
      {"lblSet", "Set", "Le fichier du set dont les archives sont copiées"},
      {"lblExplication", "Copie hors site", "Ce que fait la copie après chaque sauvegarde"},
      {"comStockage", "Stockage rclone", "Le compte rclone où les archives sont copiées"},
      {"txtDossier", "Dossier", "Le dossier du stockage où les archives sont copiées"},
      {"spnNombre", "Archives à conserver", "Combien d'archives du set le stockage garde"},
      {"cmdTester", "Tester", "Lit le dossier, y écrit un petit fichier puis le supprime"},
      {"lblResultat", "Résultat du test", "Ce que le test du stockage a donné"},
      {"lblAide", "Aide", "Comment ajouter un compte rclone, et qui peut lire les archives"},
      {"cmdSupprimer", "Ne plus copier", "Retire la copie hors site de ce set"},
      {"cmdOK", "OK", "Garde ces réglages et ferme la fenêtre"},
      {"cmdAnnuler", "Annuler", "Ferme la fenêtre sans rien changer"},
  });

  // A failed listing does not stop the dialog: its reason appears where a trial's result would,
  // and the boxes below stay usable.
  if (!remotes.result.Ok()) {
    QString text = ToQ(remotes.result.text);
    if (!remotes.result.detail.empty()) text += QStringLiteral("\nPrécisions : ") + ToQ(remotes.result.detail);
    lblResultat_->setText(text);
  }
  const auto stored = LoadRemote(setPath_);
  // Without a stored copy there is nothing to remove, so the button is disabled.
  cmdSupprimer_->setEnabled(stored.has_value());
  if (stored) {
    // Splits the stored location into the two boxes; Location() joins them again, so both
    // functions must agree on the form.
    const offsite::LocationParts parts = offsite::SplitLocation(stored->location);
    comStockage_->setEditText(ToQ(parts.remote));
    txtDossier_->setText(ToQ(parts.folder));
    spnNombre_->setValue(stored->keep);
  } else {
    // A new copy is offered the first listed remote, or an empty box when none is listed, and the
    // folder "Zelvane". The number of archives stays at 0, as many as the set.
    comStockage_->setEditText(remotes.names.empty() ? QString() : ToQ(remotes.names.front()));
    txtDossier_->setText(QStringLiteral("Zelvane"));
  }
}

// The worker reads cancelTrial_ through `this`, so it must have ended before the members go. A
// std::thread destroyed while still joinable would also end the program.
frmCopieHorsSite::~frmCopieHorsSite() { StopTrial(); }

// Raises the flag before joining; the other way round would wait for the trial to end by itself.
// The caller is blocked until TryLocation returns. A thread whose work is over is still joinable
// and is joined here too, and with no thread this does nothing but set the flag, which OnTest must
// clear again.
void frmCopieHorsSite::StopTrial() {
  cancelTrial_ = true;
  if (trial_.joinable()) trial_.join();
}

// Both boxes are trimmed, so that spaces around a name do not become part of the location that is
// tried or saved.
QString frmCopieHorsSite::Location() const {
  return ToQ(offsite::JoinLocation(comStockage_->currentText().trimmed().toStdString(),
                                   txtDossier_->text().trimmed().toStdString()));
}

void frmCopieHorsSite::OnTest() {
  const std::string location = Location().toStdString();
  // A location that fails the check is explained in the label, and no thread starts.
  if (const std::string why = offsite::CheckLocation(location); !why.empty()) {
    lblResultat_->setText(ToQ(why));
    return;
  }
  // This comes before the flag is cleared, or a running trial could miss its cancellation, and
  // before trial_ is assigned, since assigning to a joinable std::thread ends the program.
  StopTrial();
  cancelTrial_ = false;
  trialDone_ = false;
  // Stays disabled until the queued answer below arrives, so a click cannot start a second trial
  // meanwhile.
  cmdTester_->setEnabled(false);
  lblResultat_->setText(QStringLiteral("Essai de « %1 » en cours…").arg(ToQ(location)));
  // rclone may wait on the network: the dialog stays usable meanwhile, and
  // closing it stops the trial.
  const int number = ++trialNumber_;
  // The location, the set's name and the trial's number are captured by value: later typing in the
  // boxes does not change what the worker tries.
  trial_ = std::thread([this, location, number, setName = setName_] {
    offsite::Control control;
    control.cancelled = [this] { return cancelTrial_.load(); };
    const offsite::Result r = offsite::TryLocation(location, setName, control);
    // Queued on `this`, the inner function runs in the dialog's event loop, not on the worker. If
    // the dialog is destroyed first, Qt drops the pending call.
    QMetaObject::invokeMethod(
        this,
        [this, r, number] {
          // An answer numbered 1 that arrives when trialNumber_ is already 2 leaves the label and
          // the button to trial 2.
          if (number != trialNumber_) return;
          QString text = ToQ(r.text);
          if (!r.detail.empty()) text += QStringLiteral("\nPrécisions : ") + ToQ(r.detail);
          lblResultat_->setText(text);
          cmdTester_->setEnabled(true);
          // Set before the signal, so that a receiver of TrialEnded finds Trying() false although
          // the thread has not been joined yet.
          trialDone_ = true;
          emit TrialEnded();
        },
        Qt::QueuedConnection);
  });
}

// No trial is required first: a location that passes CheckLocation is saved even if it was not
// tried.
void frmCopieHorsSite::OnOK() {
  const std::string location = Location().toStdString();
  if (location.empty() && txtDossier_->text().trimmed().isEmpty()) {
    // Both boxes emptied: no off-site copy.
    SaveRemote(setPath_, std::nullopt);
    accept();
    return;
  }
  if (const std::string why = offsite::CheckLocation(location); !why.empty()) {
    // The dialog stays open with what was typed.
    CurrentDialogs().Show(why, MsgIcon::Error, MsgButtons::Ok);
    comStockage_->setFocus();
    return;
  }
  // The spin box value is kept as it is, 0 included, so a later change of the set's own number is
  // not frozen here.
  SaveRemote(setPath_, offsite::Remote{location, spnNombre_->value()});
  accept();
}

// Acts on the stored copy, whatever the boxes show. Any answer but OK leaves the settings and the
// dialog as they were.
void frmCopieHorsSite::OnRemove() {
  if (CurrentDialogs().Show("Les archives de ce set ne seront plus copiées hors site.\r\nCelles qui s'y trouvent "
                            "déjà y restent.\r\nContinuer ?",
                            MsgIcon::Question, MsgButtons::OkCancel) != MsgAnswer::Ok)
    return;
  SaveRemote(setPath_, std::nullopt);
  accept();
}

void CopieHorsSiteCommand(const std::string& setPath, const std::string& setName, int setKept, QWidget* owner) {
  // RCLONE_CONFIG_PASS comes first: when it is set, the encryption test is skipped, the keyring is
  // not consulted and the loop below runs once.
  const bool fromKeyring = qEnvironmentVariableIsEmpty("RCLONE_CONFIG_PASS") && offsite::ConfigEncrypted();
  // The first pass asks at once when the keyring has nothing; when it has a password, that one is
  // tried before any question.
  bool ask = fromKeyring && !KeyringHasPassword(), refused = false, declined = false;
  offsite::Remotes remotes;
  // A password the configuration refuses is asked for again (three times at
  // most); turned down, the dialog opens and says why nothing can be listed.
  for (int tries = 0;; ++tries) {
    // With an empty keyring, passes 0, 1 and 2 can each ask, three questions in all. With a wrong
    // password stored, pass 0 lists without asking and is refused, so passes 1 and 2 ask: two
    // questions.
    if (ask) {
      frmMotDePasseRclone question(owner, refused);
      const bool given = question.exec() == QDialog::Accepted;
      if (given) {
        if (const std::string why = StoreInKeyring(question.Password()); !why.empty()) {
          CurrentDialogs().Show(why, MsgIcon::Error, MsgButtons::Ok);
          // A keyring that cannot store counts as a refusal to answer, because asking again would
          // meet the same obstacle.
          declined = true;
        }
      }
      // Empties the box, after its text was read, whether the question was accepted or cancelled.
      // The name must match the one set in the constructor, or findChild returns null.
      question.findChild<QLineEdit*>("txtMotDePasse")->clear();
      declined = declined || !given;
    }
    // Runs even after a cancelled question, so that the dialog has a result to explain itself
    // with.
    remotes = offsite::ListRemotes({});
    // Goes round again only when the configuration still wants its password, the keyring is its
    // source, the user has not turned the question down and fewer than three passes were made.
    if (!fromKeyring || !remotes.result.configPassword || declined || tries == 2) break;
    ask = refused = true;
  }
  // Without rclone no location could be listed or tried, so the message replaces the dialog.
  if (remotes.result.code == offsite::Result::Code::kNoRclone) {
    CurrentDialogs().Show(remotes.result.text, MsgIcon::Error, MsgButtons::Ok);
    return;
  }
  // A configuration that cannot be read still lets a remote be typed.
  frmCopieHorsSite dialog(setPath, setName, setKept, remotes, owner);
  dialog.exec();
}

}  // namespace zelvane
