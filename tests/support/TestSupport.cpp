#include "TestSupport.h"

#include <QNetworkAccessManager>

namespace brenvox::test {

QNetworkAccessManager *sharedNetworkManager()
{
    static QNetworkAccessManager *const manager = new QNetworkAccessManager;
    return manager;
}

} // namespace brenvox::test
