#include "screens/PlainText.h"

#include <QLabel>
#include <QMessageBox>

using namespace Qt::StringLiterals;

namespace brenvox {

void showAsPlainText(QMessageBox *box)
{
    if (!box)
        return;
    box->setTextFormat(Qt::PlainText);
    // The informative text has a label of its own that opens links by itself.
    const auto labels = box->findChildren<QLabel *>();
    for (auto *label : labels) {
        label->setTextFormat(Qt::PlainText);
        label->setOpenExternalLinks(false);
    }
}

QString plainMenuText(const QString &text)
{
    QString out = text;
    out.replace(u'&', u"&&"_s);
    return out;
}

QString plainWindowTitle(const QString &text)
{
    QString out = text;
    // "[*]" twice in a row: Qt shows one of them as text.
    out.replace(u"[*]"_s, u"[*][*]"_s);
    return out;
}

} // namespace brenvox
