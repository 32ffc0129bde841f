// libsecret first: its GLib headers must not meet Qt's keyword macros.
#include "TokenStore.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QStringDecoder>
#include <condition_variable>
#include <deque>
#include <libsecret/secret.h>
#include <thread>

using namespace Qt::StringLiterals;

namespace brenvox {

// Chooses the text by task first; for a read, `waited` wins over the access kind, and any access
// other than locked gets the unresponsive-service text. Write and removal ignore both `access` and
// `waited`.
QString keyringProblemMessage(KeyringTask task, KeyringAccess access, bool waited)
{
    switch (task) {
    case KeyringTask::read:
        if (waited)
            return u"無法存取鑰匙圈，鑰匙圈沒有回應；解鎖鑰匙圈後會自動登入，也可以直接重新登入。"_s;
        if (access == KeyringAccess::locked)
            return u"無法存取鑰匙圈，鑰匙圈仍然鎖著，讀不到已儲存的登入資料，請重新登入。"_s;
        return u"無法存取鑰匙圈，系統的鑰匙圈服務沒有回應，讀不到已儲存的登入資料，請重新登入。"_s;
    case KeyringTask::write:
        return u"無法存取鑰匙圈，這次的登入無法保存，下次開啟時需要重新登入。"_s;
    case KeyringTask::removal:
        return u"無法存取鑰匙圈，已登出，但本機保存的登入資料未能刪除。"_s;
    }
    // Reached only for a value outside the three named tasks; gives an empty text.
    return {};
}

namespace detail {

// One thread that runs keyring jobs in the order they were posted. It owns its state through a
// shared pointer, so a thread stuck in a call that never returns can be left behind safely.
class KeyringQueue
{
public:
    using Job = std::function<void(GCancellable *)>;

    // The thread gets its own copy of the shared pointer, so State outlives this object when the
    // thread has to be detached.
    KeyringQueue()
        : m_state(std::make_shared<State>())
    {
        m_thread = std::thread(&KeyringQueue::run, m_state);
    }

    // With zero patience, jobs still queued run at once against the cancelled cancellable. After
    // an earlier stop the thread is no longer joinable and this returns immediately.
    ~KeyringQueue() { stop(std::chrono::milliseconds(0)); }

    void post(Job job)
    {
        {
            std::lock_guard guard(m_state->lock);
            m_state->jobs.push_back(std::move(job));
        }
        m_state->changed.notify_all();
    }

    bool waitIdle(std::chrono::milliseconds timeout)
    {
        std::unique_lock guard(m_state->lock);
        // Idle means nothing queued and nothing running: `busy` covers the job already taken off
        // the deque. Returns false when the timeout passes first.
        return m_state->changed.wait_for(guard, timeout, [this] { return m_state->jobs.empty() && !m_state->busy; });
    }

    // Lets queued jobs finish for `patience`, then cancels the one running and any left: they
    // return at once with a cancelled error. A call that ignores the cancellation is left behind.
    void stop(std::chrono::milliseconds patience)
    {
        if (!m_thread.joinable())
            return;
        waitIdle(patience);
        {
            std::lock_guard guard(m_state->lock);
            // Set under the lock so run() cannot miss it between checking its predicate and
            // starting to wait.
            m_state->stopping = true;
        }
        // The one cancellable is shared by every job and never reset, so the running call and each
        // job still queued see it cancelled.
        g_cancellable_cancel(m_state->cancellable);
        m_state->changed.notify_all();
        std::unique_lock guard(m_state->lock);
        // Gives the thread one second to drain the queue and mark itself ended.
        const bool ended = m_state->changed.wait_for(guard, std::chrono::seconds(1), [this] { return m_state->ended; });
        guard.unlock();
        // Joined when it finished; otherwise detached, and the thread keeps State alive through
        // its own pointer.
        if (ended)
            m_thread.join();
        else
            m_thread.detach();
    }

private:
    struct State
    {
        State()
            : cancellable(g_cancellable_new())
        {
        }
        ~State() { g_object_unref(cancellable); }

        std::mutex lock;
        std::condition_variable changed;
        std::deque<Job> jobs;
        bool busy = false;
        bool stopping = false;
        bool ended = false;
        GCancellable *const cancellable;
    };

    static void run(std::shared_ptr<State> state)
    {
        std::unique_lock guard(state->lock);
        for (;;) {
            // The loop leaves only when stopping and the deque is empty, so jobs queued at stop
            // still run, each with the cancelled cancellable.
            state->changed.wait(guard, [&state] { return state->stopping || !state->jobs.empty(); });
            if (state->jobs.empty())
                break;
            Job job = std::move(state->jobs.front());
            state->jobs.pop_front();
            state->busy = true;
            // The lock is released around the job so post() and waitIdle() never wait on a slow
            // keyring call.
            guard.unlock();
            job(state->cancellable);
            guard.lock();
            state->busy = false;
            state->changed.notify_all();
        }
        // Tells stop() that the thread is done and may be joined.
        state->ended = true;
        state->changed.notify_all();
    }

    std::shared_ptr<State> m_state;
    std::thread m_thread;
};

// What the store's callers and its worker share. The worker may outlive the store (a call that
// never returns), so it holds this, never the store.
struct KeychainShared
{
    const QString service;
    const QString host;
    // Whether reads may fall back to items stored without a host attribute.
    const bool readsUnkeyedItem;

    std::mutex lock;
    // The access token lives in memory only; nothing here writes it to the keyring.
    std::optional<QString> access;
    std::optional<QString> refresh;
    // Advanced by every set and clear: a read that started before brings an older value.
    quint64 version = 0;
    // Tracks the handler's context; it becomes null once that object is destroyed, and the handler
    // is then not called.
    QPointer<QObject> failureContext;
    TokenStoring::FailureHandler failureHandler;
};

} // namespace detail

namespace {

// The account attribute value that every item of this store carries.
const char *const kAccount = "refresh_token";

const SecretSchema *tokenSchema()
{
    // Static so the pointer handed to libsecret stays valid for the whole process; the three
    // string attributes match those attributesFor fills in.
    static const SecretSchema schema = {
        "app.brenvox.desktop.Token",
        SECRET_SCHEMA_NONE,
        {
            { "service", SECRET_SCHEMA_ATTRIBUTE_STRING },
            { "account", SECRET_SCHEMA_ATTRIBUTE_STRING },
            { "host", SECRET_SCHEMA_ATTRIBUTE_STRING },
            { nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING },
        },
        0,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
    };
    return &schema;
}

// Deleters that let unique_ptr release libsecret and GLib references on every return path.
struct ValueUnref
{
    void operator()(SecretValue *v) const { secret_value_unref(v); }
};

struct ObjectUnref
{
    void operator()(gpointer object) const { g_object_unref(object); }
};

struct TableUnref
{
    void operator()(GHashTable *table) const { g_hash_table_unref(table); }
};

struct ItemsFree
{
    // Frees the list and drops the reference each element holds.
    void operator()(GList *items) const { g_list_free_full(items, g_object_unref); }
};

using Items = std::unique_ptr<GList, ItemsFree>;

// Takes the error; a refusal to touch a locked item is the user's lock, anything else (no service,
// a timeout, a cancellation at shutdown) means the keyring could not be reached.
KeyringAccess accessOf(GError *error)
{
    // No error means the call succeeded. The error is freed here, so callers must not touch it
    // afterwards.
    if (!error)
        return KeyringAccess::ok;
    const bool locked = error->domain == SECRET_ERROR && error->code == SECRET_ERROR_IS_LOCKED;
    g_error_free(error);
    return locked ? KeyringAccess::locked : KeyringAccess::unavailable;
}

KeyringAccess worse(KeyringAccess a, KeyringAccess b)
{
    // The first problem recorded wins: worse(locked, unavailable) is locked, worse(ok,
    // unavailable) is unavailable.
    return a == KeyringAccess::ok ? b : a;
}

// The attributes of our items for this store: with the host when it has one; `unkeyed` asks for
// every item of the service (the old items without a host among them).
std::unique_ptr<GHashTable, TableUnref> attributesFor(const detail::KeychainShared &shared, bool unkeyed)
{
    const QByteArray service = shared.service.toUtf8();
    const QByteArray host = shared.host.toUtf8();
    // The table frees its own copied keys and values, so the local byte arrays may go when this
    // returns.
    GHashTable *table = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free);
    g_hash_table_insert(table, g_strdup("service"), g_strdup(service.constData()));
    g_hash_table_insert(table, g_strdup("account"), g_strdup(kAccount));
    // Without a host the query has no host attribute, so it matches every item of the service,
    // hosted or not.
    if (!unkeyed && !shared.host.isEmpty())
        g_hash_table_insert(table, g_strdup("host"), g_strdup(host.constData()));
    return std::unique_ptr<GHashTable, TableUnref>(table);
}

bool hasHost(SecretItem *item)
{
    // The attribute table comes with a reference that is dropped below.
    GHashTable *attributes = secret_item_get_attributes(item);
    const bool has = attributes && g_hash_table_contains(attributes, "host");
    if (attributes)
        g_hash_table_unref(attributes);
    return has;
}

struct Search
{
    SecretService *service = nullptr;
    Items items;
    KeyringAccess access = KeyringAccess::ok;
};

// Our items, unlocked where the user lets us (the Secret Service shows its prompt for that).
// `unkeyed` keeps only the old items without a host.
Items searchItems(SecretService *service, const detail::KeychainShared &shared, bool unkeyed, SecretSearchFlags flags,
                  GCancellable *cancellable, KeyringAccess &access)
{
    GError *error = nullptr;
    const auto attributes = attributesFor(shared, unkeyed);
    // SEARCH_ALL returns every match rather than the first, and SEARCH_UNLOCK asks to unlock the
    // locked ones; callers add LOAD_SECRETS only when they read.
    GList *found = secret_service_search_sync(service, tokenSchema(), attributes.get(),
                                              SecretSearchFlags(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK | flags),
                                              cancellable, &error);
    // A failed search leaves `found` null, which gives an empty list, with the error folded into
    // `access`.
    access = worse(access, accessOf(error));
    if (!unkeyed)
        return Items(found);
    // The unkeyed query also returned hosted items; only those without a host are kept, each with
    // a reference of its own taken before `found` is freed, and reversing the prepended list
    // restores the search order.
    GList *kept = nullptr;
    for (GList *item = found; item; item = item->next) {
        if (!hasHost(SECRET_ITEM(item->data)))
            kept = g_list_prepend(kept, g_object_ref(item->data));
    }
    g_list_free_full(found, g_object_unref);
    return Items(g_list_reverse(kept));
}

std::unique_ptr<SecretService, ObjectUnref> openService(GCancellable *cancellable, KeyringAccess &access)
{
    GError *error = nullptr;
    // Null on failure, with the reason added to `access`; every caller stops there.
    SecretService *service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, cancellable, &error);
    access = worse(access, accessOf(error));
    return std::unique_ptr<SecretService, ObjectUnref>(service);
}

std::optional<QString> decode(SecretValue *value)
{
    gsize length = 0;
    const gchar *data = secret_value_get(value, &length);
    // A leading U+FEFF is a character of the token; the decoder would drop it as a byte order mark.
    QStringDecoder decoder(QStringDecoder::Utf8,
                           QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    // Invalid UTF-8 gives no token rather than a text with replacement characters.
    QString text = decoder.decode(QByteArrayView(data, qsizetype(length)));
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

// The first readable token among the items; `access` says when one stayed locked.
std::optional<QString> readItems(GList *items, GCancellable *cancellable, KeyringAccess &access)
{
    for (GList *entry = items; entry; entry = entry->next) {
        auto *item = SECRET_ITEM(entry->data);
        // A locked item is skipped and counted as locked, so a later readable item can still
        // answer.
        if (secret_item_get_locked(item)) {
            access = worse(access, KeyringAccess::locked);
            continue;
        }
        std::unique_ptr<SecretValue, ValueUnref> value(secret_item_get_secret(item));
        // The search may not have loaded this item's secret; it is loaded here, one item at a
        // time.
        if (!value) {
            GError *error = nullptr;
            secret_item_load_secret_sync(item, cancellable, &error);
            access = worse(access, accessOf(error));
            value.reset(secret_item_get_secret(item));
        }
        // The first item with a secret decides: if it does not decode, later items are not tried.
        if (value)
            return decode(value.get());
    }
    return std::nullopt;
}

StoredRefreshToken readToken(const detail::KeychainShared &shared, GCancellable *cancellable)
{
    StoredRefreshToken result;
    const auto service = openService(cancellable, result.access);
    if (!service)
        return result;
    // Items tied to this host come first; the unkeyed fallback runs only when allowed, nothing was
    // found and no search or load has failed so far.
    const Items keyed
        = searchItems(service.get(), shared, false, SECRET_SEARCH_LOAD_SECRETS, cancellable, result.access);
    result.token = readItems(keyed.get(), cancellable, result.access);
    if (!result.token && shared.readsUnkeyedItem && result.access == KeyringAccess::ok) {
        const Items unkeyed
            = searchItems(service.get(), shared, true, SECRET_SEARCH_LOAD_SECRETS, cancellable, result.access);
        result.token = readItems(unkeyed.get(), cancellable, result.access);
    }
    // A found token counts as full success even when another item stayed locked.
    if (result.token)
        result.access = KeyringAccess::ok;
    return result;
}

KeyringAccess deleteItems(GList *items, GCancellable *cancellable)
{
    KeyringAccess access = KeyringAccess::ok;
    // Every item is tried even after a failure; an empty list gives ok.
    for (GList *entry = items; entry; entry = entry->next) {
        GError *error = nullptr;
        secret_item_delete_sync(SECRET_ITEM(entry->data), cancellable, &error);
        access = worse(access, accessOf(error));
    }
    return access;
}

// The old items without a host, once their token has a keyed item or is removed.
KeyringAccess removeUnkeyed(SecretService *service, const detail::KeychainShared &shared, GCancellable *cancellable)
{
    // Nothing separate is removed when unkeyed items are not read, or when the host is empty,
    // since the keyed search then already covers the unkeyed items.
    if (!shared.readsUnkeyedItem || shared.host.isEmpty())
        return KeyringAccess::ok;
    KeyringAccess access = KeyringAccess::ok;
    // No secrets are loaded: the items are only deleted.
    const Items unkeyed = searchItems(service, shared, true, SecretSearchFlags(0), cancellable, access);
    return worse(access, deleteItems(unkeyed.get(), cancellable));
}

// Updates every existing keyed item, or creates one when none exists, and only after success
// removes any unkeyed item, so the old token is not lost before the new one is stored.
KeyringAccess writeToken(const detail::KeychainShared &shared, const QString &token, GCancellable *cancellable)
{
    KeyringAccess access = KeyringAccess::ok;
    const auto service = openService(cancellable, access);
    if (!service)
        return access;
    const QByteArray bytes = token.toUtf8();
    std::unique_ptr<SecretValue, ValueUnref> value(
        secret_value_new(bytes.constData(), gssize(bytes.size()), "text/plain"));

    // Update first, wherever the item lives: storing into the default collection would leave a
    // second, stale item behind once the user's default keyring is another one.
    const Items items = searchItems(service.get(), shared, false, SecretSearchFlags(0), cancellable, access);
    // A failed search stops the write here, so a second item is never created beside one that
    // could not be seen.
    if (access != KeyringAccess::ok)
        return access;
    if (items) {
        for (GList *entry = items.get(); entry; entry = entry->next) {
            auto *item = SECRET_ITEM(entry->data);
            if (secret_item_get_locked(item)) {
                access = worse(access, KeyringAccess::locked);
                continue;
            }
            GError *error = nullptr;
            secret_item_set_secret_sync(item, value.get(), cancellable, &error);
            access = worse(access, accessOf(error));
        }
    } else {
        // No item yet: add one. The Secret Service needs a label to show in keyring managers; it
        // says what the item is, never what it holds.
        const QString labelText = shared.host.isEmpty() ? u"%1 sign-in"_s.arg(shared.service)
                                                        : u"%1 sign-in (%2)"_s.arg(shared.service, shared.host);
        const QByteArray label = labelText.toUtf8();
        const auto attributes = attributesFor(shared, false);
        GError *error = nullptr;
        secret_password_storev_binary_sync(tokenSchema(), attributes.get(), SECRET_COLLECTION_DEFAULT,
                                           label.constData(), value.get(), cancellable, &error);
        // `access` is still ok at this point, so the store call's own result becomes the result.
        access = accessOf(error);
    }
    if (access == KeyringAccess::ok)
        access = removeUnkeyed(service.get(), shared, cancellable);
    return access;
}

// Deletes the keyed items, then the unkeyed ones, even when the first step failed; the first
// problem is what the caller hears.
KeyringAccess removeToken(const detail::KeychainShared &shared, GCancellable *cancellable)
{
    KeyringAccess access = KeyringAccess::ok;
    const auto service = openService(cancellable, access);
    if (!service)
        return access;
    const Items items = searchItems(service.get(), shared, false, SecretSearchFlags(0), cancellable, access);
    access = worse(access, deleteItems(items.get(), cancellable));
    return worse(access, removeUnkeyed(service.get(), shared, cancellable));
}

// Runs `call` on the main thread, unless `context` is gone by then.
void onMainThread(QPointer<QObject> context, std::function<void()> call)
{
    QCoreApplication *app = QCoreApplication::instance();
    // Without an application object there is nothing to queue the call on, and it is dropped.
    if (!app)
        return;
    // Queued to the application object's thread; `context` is checked there, at run time, not when
    // posting.
    QMetaObject::invokeMethod(
        app,
        [context, call = std::move(call)] {
            if (context)
                call();
        },
        Qt::QueuedConnection);
}

} // namespace

// The aggregate's fields in order: service, host, readsUnkeyedItem, lock, access, refresh, version
// 0, no failure context and no handler.
KeychainTokenStore::KeychainTokenStore(QString service, QString host, bool readsUnkeyedItem)
    : m_shared(
        new detail::KeychainShared { std::move(service), std::move(host), readsUnkeyedItem, {}, {}, {}, 0, {}, {} })
    , m_queue(std::make_unique<detail::KeyringQueue>())
{
}

KeychainTokenStore::~KeychainTokenStore()
{
    // Stops the queue before m_queue is destroyed; the queue's own destructor then finds its
    // thread no longer joinable.
    m_queue->stop(shutdownPatience);
}

QString KeychainTokenStore::service() const
{
    return m_shared->service;
}

std::optional<QString> KeychainTokenStore::accessToken()
{
    // Returns a copy made under the lock, since the worker may write the same fields.
    std::lock_guard guard(m_shared->lock);
    return m_shared->access;
}

void KeychainTokenStore::setAccessToken(std::optional<QString> token)
{
    std::lock_guard guard(m_shared->lock);
    m_shared->access = std::move(token);
}

std::optional<QString> KeychainTokenStore::refreshToken()
{
    std::lock_guard guard(m_shared->lock);
    return m_shared->refresh;
}

void KeychainTokenStore::setRefreshToken(const QString &token)
{
    {
        std::lock_guard guard(m_shared->lock);
        m_shared->refresh = token;
        // Bumped before the write is posted, so a load already running cannot put its older read
        // back into memory.
        ++m_shared->version;
    }
    persist(KeyringTask::write, token);
}

void KeychainTokenStore::clear()
{
    {
        std::lock_guard guard(m_shared->lock);
        m_shared->access.reset();
        m_shared->refresh.reset();
        ++m_shared->version;
    }
    // An absent token makes persist() post a removal.
    persist(KeyringTask::removal, std::nullopt);
}

void KeychainTokenStore::persist(KeyringTask task, std::optional<QString> token)
{
    // The job holds its own pointer to the shared state, so that state stays valid if the store is
    // destroyed first.
    const std::shared_ptr<detail::KeychainShared> shared = m_shared;
    m_queue->post([shared, task, token = std::move(token)](GCancellable *cancellable) {
        const KeyringAccess access
            = token ? writeToken(*shared, *token, cancellable) : removeToken(*shared, cancellable);
        // Success stays silent; only a failure reaches the handler.
        if (access == KeyringAccess::ok)
            return;
        QPointer<QObject> context;
        TokenStoring::FailureHandler handler;
        {
            // Handler and context are read at failure time, so the latest setFailureHandler()
            // applies.
            std::lock_guard guard(shared->lock);
            context = shared->failureContext;
            handler = shared->failureHandler;
        }
        if (handler)
            onMainThread(context, [handler, task, access] { handler(task, access); });
    });
}

void KeychainTokenStore::load(QObject *context, std::function<void(StoredRefreshToken)> done)
{
    const std::shared_ptr<detail::KeychainShared> shared = m_shared;
    // Snapshot of the version before the read is posted; any set or clear afterwards makes this
    // read too old to keep. For example, load at version 3, then setRefreshToken makes it 4, so
    // the read's result reaches `done` but not memory.
    quint64 version = 0;
    {
        std::lock_guard guard(shared->lock);
        version = shared->version;
    }
    QPointer<QObject> guardContext(context);
    m_queue->post([shared, version, guardContext, done = std::move(done)](GCancellable *cancellable) {
        StoredRefreshToken stored = readToken(*shared, cancellable);
        {
            std::lock_guard guard(shared->lock);
            // A read that found nothing with ok access stores an absent token; a failed read
            // leaves memory as it was.
            if (shared->version == version && stored.access == KeyringAccess::ok)
                shared->refresh = stored.token;
        }
        // `done` hears the read even when memory kept a newer value.
        onMainThread(guardContext, [done, stored] { done(stored); });
    });
}

void KeychainTokenStore::setFailureHandler(QObject *context, FailureHandler handler)
{
    std::lock_guard guard(m_shared->lock);
    // Written under the lock that the worker takes when a write or removal fails.
    m_shared->failureContext = context;
    m_shared->failureHandler = std::move(handler);
}

bool KeychainTokenStore::waitUntilSettled(std::chrono::milliseconds timeout)
{
    // Waits for queued loads as well, since they share the queue.
    return m_queue->waitIdle(timeout);
}

MemoryTokenStore::MemoryTokenStore(std::optional<QString> accessToken, std::optional<QString> refreshToken)
    : m_access(std::move(accessToken))
    , m_refresh(std::move(refreshToken))
{
}

std::optional<QString> MemoryTokenStore::accessToken()
{
    std::lock_guard guard(m_lock);
    return m_access;
}

void MemoryTokenStore::setAccessToken(std::optional<QString> token)
{
    std::lock_guard guard(m_lock);
    m_access = std::move(token);
}

std::optional<QString> MemoryTokenStore::refreshToken()
{
    std::lock_guard guard(m_lock);
    return m_refresh;
}

void MemoryTokenStore::setRefreshToken(const QString &token)
{
    std::lock_guard guard(m_lock);
    m_refresh = token;
}

void MemoryTokenStore::clear()
{
    std::lock_guard guard(m_lock);
    m_access.reset();
    m_refresh.reset();
}

void MemoryTokenStore::load(QObject *context, std::function<void(StoredRefreshToken)> done)
{
    Q_UNUSED(context);
    // Calls `done` before returning, with ok access; `context` is not needed since nothing is
    // deferred.
    done(StoredRefreshToken { refreshToken(), KeyringAccess::ok });
}

} // namespace brenvox
