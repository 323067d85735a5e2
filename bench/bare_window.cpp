// The floor for the program's start-up: a bare Qt program that shows a QMainWindow with a
// QTreeWidget (the same seven column captions, the same default size) and nothing else.
// bench_loaddb times it the same way as the program, from process start to window shown.
#include <QApplication>
#include <QMainWindow>
#include <QTreeWidget>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QMainWindow window;
    window.setWindowTitle(QStringLiteral("Korvalis"));
    auto *tree = new QTreeWidget(&window);
    tree->setHeaderLabels({QStringLiteral(" URL, адрес web сайта"), QStringLiteral("тИЦ"), QStringLiteral("PR"),
                           QStringLiteral("YA страницы"), QStringLiteral("G страницы"), QStringLiteral("Alexa"),
                           QStringLiteral("XT траст")});
    window.setCentralWidget(tree);
    window.resize(640, 480);
    window.show();
    return app.exec();
}
