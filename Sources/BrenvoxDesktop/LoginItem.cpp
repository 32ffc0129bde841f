// Stand-in until launch at login lands.
#include "LoginItem.h"

namespace brenvox {

LoginItem::LoginItem(QObject *parent)
    : QObject(parent)
{
}

LoginItem::~LoginItem() = default;

void LoginItem::refresh() { }

std::optional<QString> LoginItem::set(bool)
{
    return QStringLiteral("無法變更開機啟動");
}

} // namespace brenvox
