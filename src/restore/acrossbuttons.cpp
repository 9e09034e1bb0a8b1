/*
 * Adds two buttons to an existing window, each opening a dialog that works over all the archives
 * the caller supplies. The window's state is not copied but asked for through the callbacks of
 * AcrossSource, both when the buttons are enabled or disabled and when one is clicked.
 */
#include "restore/acrossbuttons.h"

#include <QBoxLayout>
#include <QDialog>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QPushButton>
#include <algorithm>
#include <memory>

#include "core/restore/restore.h"
#include "restore/frmmanquants.h"
#include "restore/frmrecherchearchives.h"

namespace zelvane {

void AddAcrossButtons(QDialog& window, QBoxLayout& buttons, QBoxLayout& searchRow, QItemSelectionModel& selection,
                      const QLineEdit& search, AcrossSource source) {
  // The lambdas below outlive this call, so they share ownership of the callbacks instead of
  // pointing at the parameter.
  auto shared = std::make_shared<AcrossSource>(std::move(source));
  auto* cmdManquants = new QPushButton(QStringLiteral("Fichiers &manquants…"), &window);
  cmdManquants->setObjectName("cmdManquants");
  cmdManquants->setAutoDefault(false);
  cmdManquants->setToolTip(QStringLiteral("Les fichiers du dossier sélectionné que les archives du set contiennent "
                                          "et qui ne sont plus sur le disque"));
  auto* cmdRechercherTout = new QPushButton(QStringLiteral("Rechercher dans &toutes les sauvegardes"), &window);
  cmdRechercherTout->setObjectName("cmdRechercherTout");
  cmdRechercherTout->setAutoDefault(false);
  cmdRechercherTout->setToolTip(QStringLiteral("Les fichiers dont le nom contient la recherche, dans chaque archive "
                                               "du set"));
  for (QPushButton* b : {cmdManquants, cmdRechercherTout})  // their words whole, with room around them
    b->setMinimumWidth(std::max(b->sizeHint().width(), b->fontMetrics().horizontalAdvance(b->text()) + 16));
  buttons.insertWidget(1, cmdManquants);
  searchRow.addWidget(cmdRechercherTout);

  // Runs on selection and model changes only. A change of busy() alone does not bring it here, so
  // the click handlers ask busy() again.
  const auto state = [shared, cmdManquants, cmdRechercherTout] {
    const bool idle = !shared->busy() && !shared->archives().empty();
    cmdManquants->setEnabled(idle && !shared->selectedFolder().empty());
    cmdRechercherTout->setEnabled(idle);
  };
  QObject::connect(&selection, &QItemSelectionModel::selectionChanged, cmdManquants, state);
  // A model reset clears the selection without selectionChanged being emitted, so the model's own
  // signals are needed as well.
  QObject::connect(selection.model(), &QAbstractItemModel::modelReset, cmdManquants, state);
  QObject::connect(selection.model(), &QAbstractItemModel::rowsInserted, cmdManquants, state);
  QObject::connect(selection.model(), &QAbstractItemModel::rowsRemoved, cmdManquants, state);
  state();

  QObject::connect(cmdManquants, &QPushButton::clicked, &window, [&window, shared] {
    const std::string folder = shared->selectedFolder();
    if (folder.empty() || shared->busy()) return;
    auto* dialog = new frmManquants(shared->archives(), restore::OriginalPath(folder), shared->password(), &window);
    // open() returns at once and nothing here keeps the pointer, so the dialog deletes itself when
    // closed.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->open();
  });
  // `search` is held by reference and read at the click, so the line edit must live as long as the
  // window.
  QObject::connect(cmdRechercherTout, &QPushButton::clicked, &window, [&window, &search, shared] {
    if (shared->busy()) return;
    auto* dialog =
        new frmRechercheArchives(shared->archives(), search.text(), shared->password(), shared->ask, &window);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->open();
  });
}

}  // namespace zelvane
