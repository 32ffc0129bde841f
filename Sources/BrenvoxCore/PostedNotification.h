#pragma once

#include "Bridge.h"

#include <optional>

namespace brenvox {

// Where one notification stands with the desktop's notification service. The service answers
// Notify with the number it shows the notification under; a show, a removal or the service's
// own close may come before that answer.
enum class PostStage {
    // Not on screen and nothing on its way: new, or refused twice (kept, so that the order stays
    // listed and its next show posts again).
    // Next: posting on a show; gone on a removal.
    unposted,
    // Notify is on its way (or its one retry waits), no number yet. A show meanwhile waits for
    // the number, so that it replaces instead of adding a second banner.
    // Next: shown on the number, replacing when a waiting show goes out with it; unposted when
    // the last refusal leaves nothing on its way; removing on a removal.
    posting,
    // Under the service's number, nothing on its way.
    // Next: replacing on a show; gone when the service closes it or on a removal.
    shown,
    // Under a number, a replacement on its way.
    // Next: shown when the last answer is in (a refused replacement leaves the old one showing);
    // posting when the service closes the old one meanwhile; removing on a removal.
    replacing,
    // Taken away while Notify was on its way: the answer still has to say what to close.
    // Next: gone when the last answer is in (its number closed); posting or replacing on a show.
    removing,
};

struct PostedNotification
{
    PostStage stage = PostStage::unposted;
    uint serverId = 0; // the service's number; 0 until it answered
    int inFlight = 0; // Notify calls not answered yet, and a retry that waits
    DesktopNotification notification; // what is shown, or on its way
    std::optional<DesktopNotification> waiting; // posting only: the newest show, for the number
    bool operator==(const PostedNotification &) const = default;
};

enum class PostEvent {
    show, // shown (again) with `notification`
    answered, // the service answered a Notify with `serverId`
    refused, // the service refused a Notify (an error, or no number)
    refusedAgain, // the service refused the retry too
    retryDue, // the time to try a refused Notify again has come
    remove, // taken away: by the page, the user's switch or our own code
    closed, // the service closed the number (expired, dismissed, or closed for us)
};

// What an event brings.
struct PostInput
{
    DesktopNotification notification; // show
    uint serverId = 0; // answered
};

enum class PostAction {
    none,
    post, // Notify with `notification`, replacing `serverId` when not 0
    postRetry, // the same, as the retry: a refusal of it is refusedAgain
    retryLater, // retryDue after a while
    close, // CloseNotification for `serverId`
    forget, // the record is gone
    closeAndForget, // both
};

struct PostStep
{
    PostedNotification posted;
    PostAction action = PostAction::none;
    bool operator==(const PostStep &) const = default;
};

// The body as posted: the store's name as its first line, then the text; for a service that
// renders markup, with what markup would take as tags or entities escaped.
QString notificationBody(const DesktopNotification &notification, bool markup);

// Names for logs and test reports.
const char *postStageName(PostStage stage);
const char *postEventName(PostEvent event);
const char *postActionName(PostAction action);

// A posted notification's transitions. Every Notify sent counts one in flight until its answer,
// a refusal's retry until it is sent.
//
//   show          removing: listed again; then while posting the show waits (the newest wins),
//                 else it goes out at once (post), replacing the number when there is one
//   answered      remembered under the number; then removing with nothing left on its way closes
//                 and forgets it; a waiting show goes out as its replacement (post)
//   refused       tried once more later (retryLater); removing: forgotten once nothing is left
//   refusedAgain  with something else on its way nothing changes; else removing is forgotten, a
//                 waiting show goes out (post), or the record is kept (unposted, or shown under
//                 the number it had)
//   retryDue      removing: forgotten once nothing is left; else the waiting show, or what was
//                 refused, goes out again (postRetry)
//   remove        a waiting show is dropped and a number closed at once (close); with nothing on
//                 its way the record is forgotten, else removing until the answers are in
//   closed        with something on its way the number is dropped (the answer brings the new
//                 one); else forgotten
PostStep nextPost(PostedNotification posted, PostEvent event, const PostInput &input = {});

} // namespace brenvox
