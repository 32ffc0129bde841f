#include <QApplication>
#include <QTextStream>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QTextStream(stderr) << "brenvox: the desktop shell is not built yet.\n";
    return 1;
}
