// Tellamo: the window.
#include <QApplication>
#include <QLabel>
#include <QMainWindow>

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QMainWindow window;
  window.setWindowTitle("Tellamo");
  window.setCentralWidget(new QLabel("Tellamo"));
  window.resize(900, 600);
  window.show();
  return app.exec();
}
