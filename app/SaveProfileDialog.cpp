/*
 * Builds a fixed-size dialog with a name field and a description field above Cancel and OK, and
 * saves a new preset when OK is pressed. Cancel rejects the dialog. OK runs Save, which copies
 * both texts into the session's save-dialog data and lets that data write into the catalogue's
 * user folder, asking through the message function before it overwrites. Only a Saved result
 * closes the dialog with OK. A refused name or a profile error is shown as a warning, and the
 * dialog stays open with its texts.
 */
#include "app/SaveProfileDialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "profiles/ProfileError.h"
#include "profiles/ProfileLook.h"

namespace tellamo {

namespace look = profile_look;

TSaveProfileDialog::TSaveProfileDialog(TProfileSession& session, TMessageFunction messages, QWidget* parent)
    : QDialog(parent), FSession(session), FMessages(std::move(messages)) {
  setWindowTitle(look::SaveCaption);
  setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
  setFixedSize(look::SaveDialogWidth, look::SaveDialogHeight);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(new QLabel(look::SaveNameLabel, this));
  NameEdit = new QLineEdit(this);
  layout->addWidget(NameEdit);
  layout->addWidget(new QLabel(look::SaveDescriptionLabel, this));
  DescriptionEdit = new QLineEdit(this);
  layout->addWidget(DescriptionEdit);
  layout->addStretch(1);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  CancelButton = new QPushButton(look::SaveCancel, this);
  OkButton = new QPushButton(look::SaveOK, this);
  OkButton->setDefault(true);
  buttons->addWidget(CancelButton);
  buttons->addWidget(OkButton);
  layout->addLayout(buttons);
  connect(CancelButton, &QPushButton::clicked, this, &QDialog::reject);
  connect(OkButton, &QPushButton::clicked, this, &TSaveProfileDialog::Save);
}

void TSaveProfileDialog::Save() {
  TSaveProfileAs& data = FSession.SaveDialog();
  data.ProfileName = NameEdit->text().toStdString();
  data.ProfileDescription = DescriptionEdit->text().toStdString();
  // The name passed in is not shown, so the same question is asked whatever preset would be
  // overwritten; declining gives KeptOpen.
  auto confirm = [this](const std::string&) {
    return FMessages(this, TMessageKind::Question, look::OverwriteCaption, look::OverwriteText);
  };
  try {
    switch (data.Save(FSession.Catalogue().UserFolder(), FSession.Settings(), confirm)) {
      case TSaveProfileAs::TResult::Saved:
        accept();
        return;
      case TSaveProfileAs::TResult::KeptOpen:
        return;
      case TSaveProfileAs::TResult::NameRefused:
        FMessages(this, TMessageKind::Warning, look::SaveCaption, QString::fromStdString(data.LastMessage()));
        return;
    }
  } catch (const TProfileError& e) {
    FMessages(this, TMessageKind::Warning, look::SaveCaption, QString::fromStdString(e.what()));
  }
}

}  // namespace tellamo
