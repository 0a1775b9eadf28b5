// Base URLs and a channel in, each mirror's update directory out; which
// are skipped, and the next one to use. See mirror_list.h.
#include "pass/mirror_list.h"

#include "base/log_text.h"
#include "report/dated_log.h"
#include "transfer/file_url.h"

MirrorList::MirrorList(const std::vector<std::string>& siteUrls, const std::string& channelFolder) {
    for (const std::string& site : siteUrls) {
        urls_.push_back(site + channelFolder);
    }
    skipped_.assign(urls_.size(), false);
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
    for (std::size_t next = at + 1; next < urls_.size(); ++next) {
        if (!skipped_[next]) {
            return next;
        }
    }
    return std::nullopt;
}

void MirrorList::skipLagging(std::size_t at, const std::string& why) {
    if (skipped_[at]) {
        return;
    }
    skipped_[at] = true;
    appendLog("Lagging mirror skipped: " + loggedText(urls_[at]) + " " + why);
}
