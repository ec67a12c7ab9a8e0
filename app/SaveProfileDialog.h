#pragma once
// The "Save Profile As" dialog: a name and a description for a new user preset.
// It is created once with the window and reused, so its fields keep their texts between uses.
#include <QDialog>

#include "app/Messages.h"
#include "profiles/ProfileSession.h"

class QLineEdit;
class QPushButton;

namespace tellamo {

class TSaveProfileDialog : public QDialog {
  Q_OBJECT
 public:
  // `messages` shows the overwrite question and the error reports.
  TSaveProfileDialog(TProfileSession& session, TMessageFunction messages, QWidget* parent = nullptr);

  // The OK button: saves through the session's dialog data into the catalogue's "User Defined"
  // folder and closes with OK when the preset was written; keeps the dialog open when the user declines to overwrite or the texts are refused.
  void Save();

  QLineEdit* NameEdit = nullptr;         // "Please enter name:"
  QLineEdit* DescriptionEdit = nullptr;  // "description:"
  QPushButton* OkButton = nullptr;
  QPushButton* CancelButton = nullptr;

 private:
  TProfileSession& FSession;
  TMessageFunction FMessages;
};

}  // namespace tellamo
