#pragma once

#include "LauncherBadge.h"

#include <QList>

namespace brenvox::test {

// Records every count it is given, for tests of what sets the badge.
class FakeLauncherBadge : public LauncherBadge
{
public:
    void setCount(int count) override { counts.append(count); }
    QList<int> counts;
};

} // namespace brenvox::test
