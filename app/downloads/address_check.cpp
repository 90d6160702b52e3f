/*
 * Checks a batch of addresses at once through the engine's lookups, keyed to each address's place.
 * An address counts as serving when its head is a 2xx answer that IsFile accepts. done gets the
 * result once, and then the check deletes itself.
 */
#include "app/downloads/address_check.h"

#include <QTimer>

#include "app/downloads/download_list.h"
#include "download/download_policy.h"

namespace vantrel {

AddressCheck::AddressCheck(DownloadList* list, const QList<QByteArray>& addresses, Done done, QObject* parent)
    : QObject(parent), list_(list), serving_(addresses.size(), false), done_(std::move(done)) {
  connect(list_, &DownloadList::lookupAnswered, this, &AddressCheck::answered);
  for (qsizetype i = 0; i < addresses.size(); ++i) asked_[list_->engine().lookUp(addresses[i].toStdString())] = i;
  // With no addresses the timer fires at zero, so done still runs, later than the constructor.
  QTimer::singleShot(asked_.empty() ? std::chrono::seconds(0) : kPatience, this, &AddressCheck::finish);
}

void AddressCheck::answered(LookupId id, const LookupAnswer& answer) {
  const auto found = asked_.find(id);
  if (found == asked_.end()) return;
  if (answer.stage == LookupAnswer::Stage::Head) {
    list_->engine().drop(id);
    // A refusal (403 once a token has expired) or a web page in place of the file is no file.
    serving_[found->second] = answer.head.status >= 200 && answer.head.status <= 299 && IsFile(answer.head);
  }
  asked_.erase(found);
  if (asked_.empty()) finish();
}

void AddressCheck::finish() {
  if (!done_) return;
  // Lookups still unanswered are dropped, and their addresses stay false.
  for (const auto& [id, index] : asked_) list_->engine().drop(id);
  asked_.clear();
  const Done done = std::move(done_);
  done_ = nullptr;
  done(serving_);
  deleteLater();
}

}  // namespace vantrel
