// Base URLs and a channel in, each mirror's update directory out; which
// are skipped, and the next one to use. See mirror_list.h.
#include "pass/mirror_list.h"

#include <algorithm>

#include "base/log_text.h"
#include "pass/site_url.h"
#include "report/dated_log.h"
#include "transfer/file_url.h"

// Each configured base URL goes through add in the order given, so the first one is the most
// preferred and the duplicate check and the kMaxMirrors cap apply to them as well.
MirrorList::MirrorList(const std::vector<std::string>& siteUrls, const std::string& channelFolder)
    : channelFolder_(channelFolder) {
    for (const std::string& site : siteUrls) {
        add(site);
    }
}

void MirrorList::add(const std::string& siteUrl) {
    // Duplicates are compared on the joined text, so two base URLs that differ only in spelling (a
    // trailing slash, say) count as two mirrors.
    const std::string url = siteUrl + channelFolder_;
    if (urls_.size() < kMaxMirrors && std::find(urls_.begin(), urls_.end(), url) == urls_.end()) {
        urls_.push_back(url);
        // skipped_ stays index-parallel to urls_; every mirror index used elsewhere addresses
        // both.
        skipped_.push_back(false);
    }
}

std::vector<std::size_t> MirrorList::usable() const {
    std::vector<std::size_t> mirrors;
    for (std::size_t at = 0; at < urls_.size(); ++at) {
        if (!skipped_[at]) {
            mirrors.push_back(at);
        }
    }
    return mirrors;
}

std::vector<std::string> MirrorList::urlsOf(const std::string& name, const std::vector<std::size_t>& mirrors) const {
    std::vector<std::string> urls;
    for (const std::size_t at : mirrors) {
        urls.push_back(buildFileUrl(urls_[at], name));
    }
    return urls;
}

std::optional<std::size_t> MirrorList::nextAfter(std::size_t at) const {
    // Only later indices are searched, never wrapping round, so the last usable mirror has no next
    // one and gives nullopt.
    for (std::size_t next = at + 1; next < urls_.size(); ++next) {
        if (!skipped_[next]) {
            return next;
        }
    }
    return std::nullopt;
}

void MirrorList::skipLagging(std::size_t at, const std::string& why) {
    // An already skipped mirror returns here, which keeps the log to one line per mirror however
    // often its lag is found.
    if (skipped_[at]) {
        return;
    }
    skipped_[at] = true;
    appendLog("Lagging mirror skipped: " + loggedText(urls_[at]) + " " + why);
}
