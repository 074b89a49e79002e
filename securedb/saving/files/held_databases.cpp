/*
 * Keeps a single process-wide list of HeldDatabase entries, each owning an open object database,
 * and hands out increasing ids. HoldDatabase appends an entry. CopyHeldDatabase retries
 * KeepOpenDatabaseCopy and drops the entry only on success, while LetHeldDatabaseGo drops it at
 * once. Dropping erases the owning pointer, so the entry's destructor abandons its files.
 */
#include "securedb/saving/files/held_databases.h"

#include <utility>

namespace {

// Built on first use; push_back keeps the entries in the order they were taken.
std::vector<std::unique_ptr<HeldDatabase>>& Held() {
  static std::vector<std::unique_ptr<HeldDatabase>> held;
  return held;
}

// Ids start at 1 and only grow, so the default id 0 of a HeldDatabase never matches a held entry.
std::uint64_t g_next_id = 1;

void Drop(std::uint64_t id) {
  auto& held = Held();
  for (auto it = held.begin(); it != held.end(); ++it) {
    if ((*it)->id != id) continue;
    // Ids are unique, so the first match is the only one; an unknown id changes nothing.
    held.erase(it);
    return;
  }
}

}  // namespace

HeldDatabase::~HeldDatabase() {
  // object may be null when HoldDatabase was given none.
  if (object) object->Abandon();
}

std::uint64_t HoldDatabase(std::unique_ptr<gxObjectDatabase> object,
                           const DatabaseFilesChange& change, std::vector<unsigned char> journal,
                           const UString& data_path, const UString& failure) {
  auto entry = std::make_unique<HeldDatabase>();
  entry->id = g_next_id++;
  entry->object = std::move(object);
  // The callback is cleared only when there is an object with a data file.
  if (entry->object && entry->object->DataFile() != nullptr) {
    entry->object->DataFile()->SetChangeCallback(nullptr, nullptr);
  }
  entry->journal = std::move(journal);
  entry->change = change;
  entry->data_path = data_path;
  entry->failure = failure;
  entry->held_since = std::time(nullptr);
  const std::uint64_t id = entry->id;
  Held().push_back(std::move(entry));
  return id;
}

std::vector<const HeldDatabase*> HeldDatabases() {
  std::vector<const HeldDatabase*> list;
  for (const auto& entry : Held()) list.push_back(entry.get());
  return list;
}

std::size_t HeldDatabaseCount() { return Held().size(); }

HeldDatabase* FindHeldDatabase(std::uint64_t id) {
  for (const auto& entry : Held()) {
    if (entry->id == id) return entry.get();
  }
  return nullptr;
}

int CopyHeldDatabase(std::uint64_t id, const std::vector<std::string>& folders, UString& kept,
                     UString& reason, UString* not_rebuilt) {
  kept.Clear();
  reason.Clear();
  if (not_rebuilt != nullptr) not_rebuilt->Clear();
  HeldDatabase* held = FindHeldDatabase(id);
  if (held == nullptr) {
    reason << "The database is not held";
    return -1;
  }
  KeptCopyRequest request;
  request.folders = folders;
  // The journal goes with the request only when the files were changed in place and it has bytes;
  // replaced, removed or moved files still hold the database as it was.
  if (!held->change.FilesGone() && !held->journal.empty()) request.journal = &held->journal;
  if (KeepOpenDatabaseCopy(held->object.get(), request, kept, reason, not_rebuilt) != 0) {
    // On failure the entry stays held and records the latest reason.
    held->failure = reason;
    return -1;
  }
  Drop(id);
  return 0;
}

void LetHeldDatabaseGo(std::uint64_t id) { Drop(id); }
