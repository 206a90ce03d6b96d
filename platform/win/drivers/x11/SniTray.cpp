/*
 * Puts tray icons and balloons on a D-Bus bus through sd-bus. The constructor opens a control
 * connection, subscribes to its signals, asks whether a watcher is there and then starts one
 * thread in Run. IconChanged and Balloon prepare their data on the caller's thread and hand a job
 * over with Post; the bus thread runs the jobs in order and serves the control connection and each
 * icon's own. What a host or notification server reports goes back through OnMain. Jobs and Names
 * are shared under Lock and the flags are atomic, but the connections have no lock, so from the
 * thread's start until its join they belong to that thread.
 */
#include "platform/win/drivers/x11/SniTray.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <systemd/sd-bus.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/rtl/StrUtils.h"
#include "platform/rtl/Threads.h"
#include "platform/win/Library.h"

namespace fotwin {
namespace {

constexpr const char* kWatcher = "org.kde.StatusNotifierWatcher";
constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
constexpr const char* kNotifications = "org.freedesktop.Notifications";
constexpr const char* kNotificationsPath = "/org/freedesktop/Notifications";

using TKey = std::pair<HWND, UINT>;

// Runs on the main thread, later.
void OnMain(std::function<void()> F) { TThread::Queue(nullptr, [F = std::move(F)]() { F(); }); }

// Opens and starts a new connection, which the caller owns, or returns null with Error filled in.
// An empty Address falls back to the environment variable, and an unset or empty variable is an
// error too. Each step runs only while r is not negative, so the first failure is the one
// reported.
sd_bus* OpenBus(const std::string& Address, std::string& Error) {
  const char* a = Address.empty() ? getenv("DBUS_SESSION_BUS_ADDRESS") : Address.c_str();
  if (!a || !*a) {
    Error = "no session bus: DBUS_SESSION_BUS_ADDRESS is not set";
    return nullptr;
  }
  sd_bus* b = nullptr;
  int r = sd_bus_new(&b);
  if (r >= 0) r = sd_bus_set_address(b, a);
  // Being a bus client makes sd-bus say Hello on start, which is what gives the connection the
  // unique name that Update registers.
  if (r >= 0) r = sd_bus_set_bus_client(b, 1);
  if (r >= 0) r = sd_bus_start(b);
  if (r < 0) {
    // sd-bus returns errors as negative errno values, hence the sign change for strerror.
    Error = std::string("the session bus could not be reached: ") + strerror(-r);
    if (b) sd_bus_unref(b);
    return nullptr;
  }
  return b;
}

// One icon as its connection exports it. The address of this object is the user pointer of the
// exported vtable, so it must stay put while Slot lives; Items therefore holds it by unique_ptr.
struct TItem {
  TKey Key;
  sd_bus* Bus = nullptr;
  sd_bus_slot* Slot = nullptr;
  std::vector<std::pair<int, std::vector<uint8_t>>> Pixmaps;  // size, ARGB bytes in network order
  std::string Title, TipTitle, TipText;
  ~TItem() {
    // The slot goes before its connection. Closing with a flush sends what is still queued before
    // the unique name leaves the bus.
    if (Slot) sd_bus_slot_unref(Slot);
    if (Bus) sd_bus_flush_close_unref(Bus);
  }
};

// Appends the a(iiay) array, one struct of width, height and bytes for each size. After the first
// negative result the remaining steps are skipped and that result is returned; an item without
// pixmaps gives a valid empty array.
int AppendPixmaps(sd_bus_message* M, const TItem& I) {
  int r = sd_bus_message_open_container(M, 'a', "(iiay)");
  for (const auto& [size, bytes] : I.Pixmaps) {
    if (r >= 0) r = sd_bus_message_open_container(M, 'r', "iiay");
    if (r >= 0) r = sd_bus_message_append(M, "ii", size, size);
    if (r >= 0) r = sd_bus_message_append_array(M, 'y', bytes.data(), bytes.size());
    if (r >= 0) r = sd_bus_message_close_container(M);
  }
  if (r >= 0) r = sd_bus_message_close_container(M);
  return r;
}

// Answers reads of each property in kItemTable from the item's fields. It runs on the bus thread
// inside sd_bus_process, the same thread that changes the fields in Update, so it needs no lock.
int GetProperty(sd_bus*, const char*, const char*, const char* Property, sd_bus_message* Reply, void* User,
                sd_bus_error*) {
  const TItem& i = *static_cast<TItem*>(User);
  const std::string p = Property;
  if (p == "Category") return sd_bus_message_append(Reply, "s", "ApplicationStatus");
  if (p == "Id") return sd_bus_message_append(Reply, "s", "Fotarin");
  if (p == "Title") return sd_bus_message_append(Reply, "s", i.Title.c_str());
  if (p == "Status") return sd_bus_message_append(Reply, "s", "Active");
  if (p == "WindowId") return sd_bus_message_append(Reply, "i", 0);
  if (p == "IconName") return sd_bus_message_append(Reply, "s", "");
  if (p == "ItemIsMenu") return sd_bus_message_append(Reply, "b", 0);
  if (p == "IconPixmap") return AppendPixmaps(Reply, i);
  if (p == "ToolTip") {
    // The tooltip is one struct: icon name, icon pixmaps, title and text. It has no picture of its
    // own, so a temporary empty item supplies the empty pixmap array.
    int r = sd_bus_message_open_container(Reply, 'r', "sa(iiay)ss");
    if (r >= 0) r = sd_bus_message_append(Reply, "s", "");
    if (r >= 0) r = AppendPixmaps(Reply, TItem{});
    if (r >= 0) r = sd_bus_message_append(Reply, "ss", i.TipTitle.c_str(), i.TipText.c_str());
    if (r >= 0) r = sd_bus_message_close_container(Reply);
    return r;
  }
  return -ENOENT;
}

// Shared handler of the item's four methods. It answers on the bus thread at once and leaves the
// action to the main thread, so a slow program does not keep the host waiting.
int Call(sd_bus_message* M, void* User, sd_bus_error*) {
  // The key is copied out because the item may be gone by the time the queued call runs.
  const TKey key = static_cast<TItem*>(User)->Key;
  const std::string member = sd_bus_message_get_member(M);
  int32_t x = 0, y = 0;
  // Scroll carries an integer and a string instead of two integers, so its arguments are left
  // unread and it gets just the empty reply.
  if (member != "Scroll") sd_bus_message_read(M, "ii", &x, &y);
  if (member == "Activate") OnMain([key] { TrayActivate(key.first, key.second); });
  else if (member == "SecondaryActivate") OnMain([key] { TraySecondaryActivate(key.first, key.second); });
  else if (member == "ContextMenu") OnMain([key] { TrayContextMenu(key.first, key.second); });
  return sd_bus_reply_method_return(M, "");
}

// sd-bus keeps a pointer to this table while an object is exported, so it has static lifetime. The
// signatures here must agree with what GetProperty appends and what Call reads.
const sd_bus_vtable kItemTable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("Category", "s", GetProperty, 0, 0),
    SD_BUS_PROPERTY("Id", "s", GetProperty, 0, 0),
    SD_BUS_PROPERTY("Title", "s", GetProperty, 0, 0),
    SD_BUS_PROPERTY("Status", "s", GetProperty, 0, 0),
    SD_BUS_PROPERTY("WindowId", "i", GetProperty, 0, 0),
    SD_BUS_PROPERTY("IconName", "s", GetProperty, 0, 0),
    SD_BUS_PROPERTY("IconPixmap", "a(iiay)", GetProperty, 0, 0),
    SD_BUS_PROPERTY("ToolTip", "(sa(iiay)ss)", GetProperty, 0, 0),
    SD_BUS_PROPERTY("ItemIsMenu", "b", GetProperty, 0, 0),
    SD_BUS_METHOD("Activate", "ii", "", Call, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("SecondaryActivate", "ii", "", Call, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("ContextMenu", "ii", "", Call, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("Scroll", "is", "", Call, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_SIGNAL("NewTitle", "", 0),
    SD_BUS_SIGNAL("NewIcon", "", 0),
    SD_BUS_SIGNAL("NewToolTip", "", 0),
    SD_BUS_SIGNAL("NewStatus", "s", 0),
    SD_BUS_VTABLE_END,
};

}  // namespace

// State behind TSniTray. Its address is handed to the signal matches, the jobs and the pending
// notification calls, so it must outlive the bus thread.
struct TSniTray::TImpl {
  std::string Address, Error;
  sd_bus* Control = nullptr;
  std::thread Thread;
  int Wake = -1;
  std::atomic<bool> Stop{false}, Host{false};
  std::atomic<int> Shown{0};
  mutable std::mutex Lock;
  std::deque<std::function<void()>> Jobs;  // for the bus thread
  std::map<TKey, std::string> Names;       // under Lock
  // The bus thread's own.
  std::map<TKey, std::unique_ptr<TItem>> Items;
  // Notification ids to the icon that asked for them, so that a signal carrying just an id finds
  // its icon. Ids that are not here belong to other programs' notifications and are ignored.
  std::map<uint32_t, TKey> Notes;
  // The latest notification of each icon, used to replace it or to close it.
  std::map<TKey, uint32_t> OpenNote;

  // Queues a job for the bus thread from another thread. The job is in the queue before the
  // eventfd is written, so the woken thread is sure to find it; several posts before a read add up
  // in the counter and are cleared by one read.
  void Post(std::function<void()> Job) {
    {
      std::lock_guard g(Lock);
      Jobs.push_back(std::move(Job));
    }
    const uint64_t one = 1;
    if (write(Wake, &one, sizeof one) < 0) {
    }
  }

  // Closes every item's connection. Lock is taken just for Names, after the connections are
  // closed, so that ItemName does not wait for their flushing.
  void DropItems() {
    Items.clear();
    std::lock_guard g(Lock);
    Names.clear();
  }

  // Follows the watcher's name on the bus. The items are dropped both when it leaves and when it
  // comes, and the main thread is then told through TrayHostChanged.
  static int OnOwnerChanged(sd_bus_message* M, void* User, sd_bus_error*) {
    auto* self = static_cast<TImpl*>(User);
    const char *name = nullptr, *from = nullptr, *to = nullptr;
    if (sd_bus_message_read(M, "sss", &name, &from, &to) < 0 || !name || strcmp(name, kWatcher) != 0) return 0;
    // A watcher that comes (or comes back) knows no item of ours.
    self->DropItems();
    // NameOwnerChanged gives the new owner last; an empty string there means that the name has no
    // owner now.
    const bool present = to && *to;
    self->Host = present;
    OnMain([present] { TrayHostChanged(present); });
    return 0;
  }

  static int OnNoteClosed(sd_bus_message* M, void* User, sd_bus_error*) {
    auto* self = static_cast<TImpl*>(User);
    uint32_t id = 0, reason = 0;
    if (sd_bus_message_read(M, "uu", &id, &reason) < 0) return 0;
    auto it = self->Notes.find(id);
    if (it == self->Notes.end()) return 0;
    const TKey key = it->second;
    self->Notes.erase(it);
    // The icon may already have a newer notification, so its open one is forgotten only when the
    // closed id is that very one.
    if (auto o = self->OpenNote.find(key); o != self->OpenNote.end() && o->second == id) self->OpenNote.erase(o);
    // 3: closed by our call; 1 expired, 2 dismissed by the user.
    const TBalloonEnd end = reason == 3 ? beHidden : beTimeout;
    OnMain([key, end] { TrayBalloonEnded(key.first, key.second, end); });
    return 0;
  }

  static int OnNoteAction(sd_bus_message* M, void* User, sd_bus_error*) {
    auto* self = static_cast<TImpl*>(User);
    uint32_t id = 0;
    const char* action = nullptr;
    if (sd_bus_message_read(M, "us", &id, &action) < 0) return 0;
    auto it = self->Notes.find(id);
    if (it == self->Notes.end()) return 0;
    const TKey key = it->second;
    OnMain([key] { TrayBalloonEnded(key.first, key.second, beClicked); });
    return 0;
  }

  // Loop of the bus thread: run the waiting jobs, process every connection until it has nothing
  // left, then sleep in poll until a socket, the eventfd or a timeout calls. Stop is looked at
  // once a round.
  void Run() {
    while (!Stop) {
      std::deque<std::function<void()>> jobs;
      {
        std::lock_guard g(Lock);
        // The queue is swapped out and run without the lock, because jobs such as Update and
        // Remove take Lock themselves and std::mutex is not recursive. Jobs posted meanwhile wait
        // for the next round.
        jobs.swap(Jobs);
      }
      for (auto& j : jobs) j();
      // The control connection's callbacks may drop items: theirs come after.
      while (sd_bus_process(Control, nullptr) > 0) {
      }
      std::vector<sd_bus*> buses{Control};
      for (auto& [k, i] : Items) buses.push_back(i->Bus);
      for (size_t n = 1; n < buses.size(); ++n)
        while (sd_bus_process(buses[n], nullptr) > 0) {
        }
      std::vector<pollfd> fds{{Wake, POLLIN, 0}};
      uint64_t next = UINT64_MAX;
      // Each connection says which poll events it waits for and when its next timeout is due; the
      // earliest of the timeouts decides how long poll may sleep.
      for (sd_bus* b : buses) {
        const int fd = sd_bus_get_fd(b);
        const int ev = sd_bus_get_events(b);
        if (fd < 0 || ev < 0) continue;
        fds.push_back({fd, static_cast<short>(ev), 0});
        uint64_t t = UINT64_MAX;
        if (sd_bus_get_timeout(b, &t) >= 0) next = std::min(next, t);
      }
      int ms = 1000;
      if (next != UINT64_MAX) {
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        const uint64_t n = static_cast<uint64_t>(now.tv_sec) * 1000000u + static_cast<uint64_t>(now.tv_nsec) / 1000u;
        // sd-bus gives the timeout as an absolute monotonic time in microseconds. The rest is
        // rounded up so that poll does not wake just before it: 1500 left gives (1500 + 999) /
        // 1000 = 2 ms. One already past gives 0, and 1000 ms is the longest sleep.
        ms = next <= n ? 0 : static_cast<int>(std::min<uint64_t>((next - n + 999) / 1000, 1000));
      }
      poll(fds.data(), fds.size(), ms);
      if (fds[0].revents & POLLIN) {
        uint64_t v;
        if (read(Wake, &v, sizeof v) < 0) {
        }
      }
    }
  }

  // Runs on the bus thread. A key seen first gets a connection, the exported object and a
  // registration with the watcher; a known key just takes over the new contents and signals the
  // change. When a step of the first case fails, Fresh goes out of scope and takes its connection
  // with it.
  void Update(TKey Key, std::unique_ptr<TItem> Fresh) {
    auto it = Items.find(Key);
    if (it == Items.end()) {
      std::string err;
      Fresh->Bus = OpenBus(Address, err);
      if (!Fresh->Bus) return;
      TItem* i = Fresh.get();
      // The object is exported before the registration is sent, so it can answer as soon as the
      // watcher or a host asks for its properties.
      if (sd_bus_add_object_vtable(i->Bus, &i->Slot, kItemPath, kItemInterface, kItemTable, i) < 0) return;
      const char* unique = nullptr;
      if (sd_bus_get_unique_name(i->Bus, &unique) < 0 || !unique) return;
      sd_bus_call_method_async(i->Bus, nullptr, kWatcher, "/StatusNotifierWatcher", kWatcher,
                               "RegisterStatusNotifierItem", nullptr, nullptr, "s", unique);
      {
        std::lock_guard g(Lock);
        Names[Key] = unique;
      }
      Items[Key] = std::move(Fresh);
      return;
    }
    TItem* i = it->second.get();
    i->Pixmaps = std::move(Fresh->Pixmaps);
    i->Title = std::move(Fresh->Title);
    i->TipTitle = std::move(Fresh->TipTitle);
    i->TipText = std::move(Fresh->TipText);
    // These signals carry no data; they tell the host to read the properties again.
    for (const char* s : {"NewIcon", "NewToolTip", "NewTitle"})
      sd_bus_emit_signal(i->Bus, kItemPath, kItemInterface, s, "");
  }

  void Remove(TKey Key) {
    Items.erase(Key);
    std::lock_guard g(Lock);
    Names.erase(Key);
  }

  // Runs on the bus thread. Shows a balloon, replaces the one the icon still has open, or closes
  // that one when title and text are both empty.
  void Notify(TKey Key, const TTrayBalloon& B) {
    const bool empty = B.Title.empty() && B.Text.empty();
    auto open = OpenNote.find(Key);
    if (empty) {
      // The records stay until the server's NotificationClosed arrives; OnNoteClosed removes them
      // and reports the end. Without an open notification there is nothing to close.
      if (open != OpenNote.end())
        sd_bus_call_method_async(Control, nullptr, kNotifications, kNotificationsPath, kNotifications,
                                 "CloseNotification", nullptr, nullptr, "u", open->second);
      return;
    }
    // An id of 0 asks the server for a new notification, any other replaces the one with that id.
    const uint32_t replaces = open != OpenNote.end() ? open->second : 0;
    // The low four bits hold the icon kind; the other bits are flags such as NIIF_NOSOUND, which
    // is read separately below.
    const DWORD kind = B.InfoFlags & 0x0F;
    const char* icon = kind == NIIF_INFO ? "dialog-information" : kind == NIIF_WARNING ? "dialog-warning"
                       : kind == NIIF_ERROR ? "dialog-error" : "";
    const std::string title = WideToUtf8(B.Title), text = WideToUtf8(B.Text);
    sd_bus_message* m = nullptr;
    int r = sd_bus_message_new_method_call(Control, &m, kNotifications, kNotificationsPath, kNotifications, "Notify");
    if (r >= 0)
      r = sd_bus_message_append(m, "susssasa{sv}i", "Fotarin", replaces, icon, title.c_str(), text.c_str(), 2,
                                "default", "Open", 1, "suppress-sound", "b", (B.InfoFlags & NIIF_NOSOUND) ? 1 : 0,
                                static_cast<int32_t>(B.Timeout));
    // The reply comes after this function has returned, so the icon's key travels on the heap. The
    // reply callback takes it over, or it is deleted below when the call could not be sent.
    auto* ctx = new std::pair<TImpl*, TKey>(this, Key);
    if (r >= 0)
      r = sd_bus_call_async(
          Control, nullptr, m,
          [](sd_bus_message* Reply, void* User, sd_bus_error*) -> int {
            // Taking ownership first frees the context on the early return as well.
            std::unique_ptr<std::pair<TImpl*, TKey>> c(static_cast<std::pair<TImpl*, TKey>*>(User));
            uint32_t id = 0;
            // When the server refuses the balloon nothing is recorded, so it neither counts as
            // shown nor can be closed later.
            if (sd_bus_message_is_method_error(Reply, nullptr) || sd_bus_message_read(Reply, "u", &id) < 0) return 0;
            c->first->Notes[id] = c->second;
            c->first->OpenNote[c->second] = id;
            ++c->first->Shown;
            return 0;
          },
          ctx, 0);
    if (r < 0) delete ctx;
    if (m) sd_bus_message_unref(m);
  }
};

TSniTray::TSniTray(const std::string& Address) : F(std::make_unique<TImpl>()) {
  F->Address = Address;
  F->Control = OpenBus(Address, F->Error);
  if (!F->Control) return;
  // The matches are in place before the question whether the watcher is there. A watcher that
  // comes in between is then seen by one or the other; asked in the opposite order it could be
  // missed.
  sd_bus_match_signal(F->Control, nullptr, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                      "NameOwnerChanged", &TImpl::OnOwnerChanged, F.get());
  sd_bus_match_signal(F->Control, nullptr, nullptr, kNotificationsPath, kNotifications, "NotificationClosed",
                      &TImpl::OnNoteClosed, F.get());
  sd_bus_match_signal(F->Control, nullptr, nullptr, kNotificationsPath, kNotifications, "ActionInvoked",
                      &TImpl::OnNoteAction, F.get());
  sd_bus_message* reply = nullptr;
  sd_bus_error err = SD_BUS_ERROR_NULL;
  int has = 0;
  if (sd_bus_call_method(F->Control, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                         "NameHasOwner", &err, &reply, "s", kWatcher) >= 0)
    sd_bus_message_read(reply, "b", &has);
  if (reply) sd_bus_message_unref(reply);
  sd_bus_error_free(&err);
  // Host, Wake and the matches are ready before the thread starts, since Run uses them from its
  // first round.
  F->Host = has != 0;
  F->Wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  F->Thread = std::thread([this] { F->Run(); });
}

TSniTray::~TSniTray() {
  if (F->Thread.joinable()) {
    // Stop is set before the empty job wakes the thread out of poll, so it sees the flag at once.
    // After the join nobody else uses the connections and they can be closed here.
    F->Stop = true;
    F->Post([] {});
    F->Thread.join();
  }
  F->Items.clear();
  if (F->Control) sd_bus_flush_close_unref(F->Control);
  if (F->Wake >= 0) close(F->Wake);
}

bool TSniTray::Connected() const { return F->Control != nullptr; }
const std::string& TSniTray::Error() const { return F->Error; }
bool TSniTray::HostPresent() const { return F->Control && F->Host; }

// May be called while the bus thread works: the name is copied under Lock. It appears once the bus
// thread has run the item's first Update, not as soon as IconChanged returns.
std::string TSniTray::ItemName(HWND Owner, UINT Id) const {
  std::lock_guard g(F->Lock);
  auto it = F->Names.find({Owner, Id});
  return it == F->Names.end() ? std::string() : it->second;
}

int TSniTray::BalloonsShown() const { return F->Shown; }

// Reads the icon and its tip here, on the caller's thread, so that the bus thread gets finished
// bytes and text and never touches an icon handle.
void TSniTray::IconChanged(HWND Owner, UINT Id, bool Removed) {
  if (!F->Control) return;
  const TKey key{Owner, Id};
  if (Removed) {
    F->Post([this, key] { F->Remove(key); });
    return;
  }
  TTrayIcon icon;
  if (!FindTrayIcon(Owner, Id, icon)) return;
  auto item = std::make_unique<TItem>();
  item->Key = key;
  // Several sizes are offered for the host to choose from; one that yields no pixels is left out.
  for (int size : {22, 24, 32}) {
    const std::vector<uint32_t> px = IconArgb(icon.Icon, size);
    if (px.empty()) continue;
    std::vector<uint8_t> bytes;
    bytes.reserve(px.size() * 4);
    // Highest byte first gives A, R, G, B on any machine: 0x80FF0010 becomes 80 FF 00 10.
    for (uint32_t p : px)
      for (int shift : {24, 16, 8, 0}) bytes.push_back(static_cast<uint8_t>(p >> shift));
    item->Pixmaps.emplace_back(size, std::move(bytes));
  }
  const std::string tip = WideToUtf8(icon.Tip);
  // A tip "Mail\r\n3 new" gives the title "Mail" and the text "3 new". Without a line break nl is
  // npos and the whole tip becomes the title.
  const size_t nl = tip.find_first_of("\r\n");
  item->TipTitle = tip.substr(0, nl);
  // The first line is the tip's title, the rest its text.
  if (nl != std::string::npos) {
    const size_t rest = tip.find_first_not_of("\r\n", nl);
    if (rest != std::string::npos) item->TipText = tip.substr(rest);
  }
  item->Title = item->TipTitle.empty() ? "Fotarin" : item->TipTitle;
  // std::function wants a copyable closure, which a unique_ptr is not, so the item crosses as a
  // raw pointer and the job takes ownership again.
  auto* raw = item.release();
  F->Post([this, key, raw] { F->Update(key, std::unique_ptr<TItem>(raw)); });
}

void TSniTray::Balloon(HWND Owner, UINT Id, const TTrayBalloon& Balloon) {
  if (!F->Control) return;
  const TKey key{Owner, Id};
  // The balloon is captured by value, since the caller's object may be gone when the job runs.
  F->Post([this, key, Balloon] { F->Notify(key, Balloon); });
}

}  // namespace fotwin
