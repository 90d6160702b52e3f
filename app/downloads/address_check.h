#pragma once
// Whether the addresses of downloads still serve their files, asked as a download asks:
// the first request of each through the engine, dropped once its head is in. A sharing
// site's file address may have expired since the list learnt it.

#include <QByteArray>
#include <QList>
#include <QObject>

#include <chrono>
#include <functional>
#include <map>

#include "download/download_engine.h"

namespace vantrel {

class DownloadList;

class AddressCheck : public QObject {
  Q_OBJECT

 public:
  // Each address, in order: whether it serves a file now.
  using Done = std::function<void(const QList<bool>& serving)>;

  // An address that has not answered after this long is taken as not serving it: a copy
  // waits no longer than that for its answer.
  static constexpr std::chrono::seconds kPatience{5};

  // Asks every address at once; `done` runs once all have answered (or the patience is
  // out), and the check then deletes itself.
  AddressCheck(DownloadList* list, const QList<QByteArray>& addresses, Done done, QObject* parent);

 private:
  void answered(LookupId id, const LookupAnswer& answer);
  void finish();

  DownloadList* list_;
  QList<bool> serving_;
  std::map<LookupId, qsizetype> asked_;  // lookups not answered yet, to their address's place
  Done done_;
};

}  // namespace vantrel
