#pragma once

#include <QCoro/QCoroTask>
#include <QMetaObject>
#include <QObject>
#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <variant>

namespace brenvox {

// Lets only the first of several completions resume a suspended caller; later ones do nothing.
// Both resume functions may be called from any thread. Its user guarantees that at least one of
// them is called.
template<class T> class ResumeOnce
{
public:
    using Result = std::variant<T, std::exception_ptr>;
    using Continuation = std::function<void(Result)>;

    explicit ResumeOnce(Continuation continuation)
        : m_continuation(std::move(continuation))
    {
    }

    ResumeOnce(const ResumeOnce &) = delete;
    ResumeOnce &operator=(const ResumeOnce &) = delete;

    void resumeReturning(T value)
    {
        if (auto continuation = take())
            continuation(Result(std::in_place_index<0>, std::move(value)));
    }

    void resumeThrowing(std::exception_ptr error)
    {
        if (auto continuation = take())
            continuation(Result(std::in_place_index<1>, std::move(error)));
    }

    template<class E> void resumeThrowing(E error) { resumeThrowing(std::make_exception_ptr(std::move(error))); }

    // Suspends the calling coroutine, hands `start` a guard, and resumes on the calling thread's
    // event loop with the first result given to the guard (its value, or its error thrown).
    static QCoro::Task<T> wait(std::function<void(std::shared_ptr<ResumeOnce>)> start);

private:
    Continuation take()
    {
        std::lock_guard guard(m_lock);
        return std::exchange(m_continuation, nullptr);
    }

    std::mutex m_lock;
    Continuation m_continuation;
};

namespace detail {

template<class T> class ResumeOnceAwaiter
{
public:
    explicit ResumeOnceAwaiter(std::function<void(std::shared_ptr<ResumeOnce<T>>)> start)
        : m_start(std::move(start))
        , m_result(std::make_shared<std::optional<typename ResumeOnce<T>::Result>>())
    {
    }

    bool await_ready() const noexcept { return false; }

    void await_suspend(std::coroutine_handle<> awaiting)
    {
        // Created on the awaiting thread, so a queued call on it resumes the coroutine there,
        // whichever thread the result came from.
        auto *home = new QObject;
        auto result = m_result;
        auto once = std::make_shared<ResumeOnce<T>>([home, result, awaiting](typename ResumeOnce<T>::Result r) {
            *result = std::move(r);
            QMetaObject::invokeMethod(
                home,
                [home, awaiting] {
                    delete home;
                    awaiting.resume();
                },
                Qt::QueuedConnection);
        });
        try {
            m_start(once);
        } catch (...) {
            // A start that throws ends the wait with its error instead of leaving it hanging.
            once->resumeThrowing(std::current_exception());
        }
    }

    T await_resume()
    {
        auto &r = **m_result;
        if (r.index() == 1)
            std::rethrow_exception(std::get<1>(r));
        return std::move(std::get<0>(r));
    }

private:
    std::function<void(std::shared_ptr<ResumeOnce<T>>)> m_start;
    std::shared_ptr<std::optional<typename ResumeOnce<T>::Result>> m_result;
};

} // namespace detail

template<class T> QCoro::Task<T> ResumeOnce<T>::wait(std::function<void(std::shared_ptr<ResumeOnce>)> start)
{
    // A named awaiter: g++ 12 loses a temporary awaiter's state across the suspension.
    detail::ResumeOnceAwaiter<T> awaiter(std::move(start));
    co_return co_await awaiter;
}

} // namespace brenvox
