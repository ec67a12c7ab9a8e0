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

TOKRightDlg::TOKRightDlg(TProfileSession& session, std::string workingDir, TMessageFunction messages, QWidget* parent)
    : QDialog(parent), FSession(session), FWorkingDir(std::move(workingDir)), FMessages(std::move(messages)) {
  setWindowTitle(look::SaveCaption);
  setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
  setFixedSize(look::SaveDialogWidth, look::SaveDialogHeight);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(new QLabel(look::SaveNameLabel, this));
  Edit1 = new QLineEdit(this);
  layout->addWidget(Edit1);
  layout->addWidget(new QLabel(look::SaveDescriptionLabel, this));
  Edit2 = new QLineEdit(this);
  layout->addWidget(Edit2);
  layout->addStretch(1);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  CancelBtn = new QPushButton(look::SaveCancel, this);
  OKBtn = new QPushButton(look::SaveOK, this);
  OKBtn->setDefault(true);
  buttons->addWidget(CancelBtn);
  buttons->addWidget(OKBtn);
  layout->addLayout(buttons);
  connect(CancelBtn, &QPushButton::clicked, this, &QDialog::reject);
  connect(OKBtn, &QPushButton::clicked, this, &TOKRightDlg::OKBtnClick);
}

void TOKRightDlg::OKBtnClick() {
  TSaveProfileAs& data = FSession.SaveDialog();
  data.Edit1 = Edit1->text().toStdString();
  data.Edit2 = Edit2->text().toStdString();
  auto confirm = [this](const std::string&) {
    return FMessages(this, TMessageKind::Question, look::OverwriteCaption, look::OverwriteText);
  };
  try {
    switch (data.OKBtnClick(FWorkingDir, FSession.Settings(), confirm)) {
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
