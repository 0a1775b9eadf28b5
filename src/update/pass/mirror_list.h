#pragma once
// The mirrors of one pass, in order of preference, and which of them may
// still serve it:
//
//   configured base URLs (site_url.h) and those the directory listed
//   before (mirror_file.h) ─► the channel's folder below each ─► the one
//   the pass fetches from ─► on a stop or a lag, the next one not skipped
//
// A mirror found serving another release than the pass's is skipped for
// the rest of the pass, told once.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

class MirrorList {
public:
    // siteUrls: base URLs of the update directories; channelFolder: the
    // folder below each ("channels/NAME/", or empty).
    MirrorList(const std::vector<std::string>& siteUrls, const std::string& channelFolder);

    std::size_t size() const { return urls_.size(); }
    // A further mirror (a base URL), last in preference, unless it is one
    // already or the list is full.
    void add(const std::string& siteUrl);
    // The update directory of mirror at (the channel's folder included).
    const std::string& url(std::size_t at) const { return urls_[at]; }
    const std::string& currentUrl() const { return urls_[current_]; }
    std::size_t current() const { return current_; }
    void use(std::size_t at) { current_ = at; }

    // The mirrors not skipped, in order of preference.
    std::vector<std::size_t> usable() const;
    // Their URLs of one file.
    std::vector<std::string> urlsOf(const std::string& name, const std::vector<std::size_t>& mirrors) const;
    // The next usable mirror after at.
    std::optional<std::size_t> nextAfter(std::size_t at) const;

    // Mirror at serves another release: skipped from now on, told once
    // with why (what it serves).
    void skipLagging(std::size_t at, const std::string& why);
    bool skipped(std::size_t at) const { return skipped_[at]; }

private:
    std::string channelFolder_;
    std::vector<std::string> urls_;
    std::vector<bool> skipped_;
    std::size_t current_ = 0;
};
