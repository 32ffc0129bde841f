#pragma once

#include <QCoro/QCoroTask>
#include <QImage>
#include <QString>
#include <optional>

namespace brenvox {

// Where the store rows get their icons. The shell hands over its cache, which fetches them over
// the network; without a source every row keeps its placeholder.
class StoreIconSource
{
public:
    virtual ~StoreIconSource() = default;

    // The picture already loaded for the icon address, without fetching.
    virtual std::optional<QImage> cached(const std::optional<QString> &icon) const = 0;
    // The picture of the icon address, loaded if need be; absent when there is none. Never throws.
    virtual QCoro::Task<std::optional<QImage>> load(std::optional<QString> icon) = 0;

    // The source of every store row; it must outlive them.
    static StoreIconSource *shared();
    static void setShared(StoreIconSource *source);
};

} // namespace brenvox
