#pragma once
// The content coding of a response (its Content-Encoding header) and
// whether a request takes it. Packed files and chunks are zlib streams
// whose own checks decide, so any coding on top of them is refused; the
// manifest and the small files beside it may come coded, and are decoded
// when libcurl knows every coding listed.

#include <string>
#include <string_view>

// The header's value as compared: blanks around it dropped, lower case.
std::string normalContentCoding(std::string_view headerValue);

// True when a response with this coding (normalised, possibly a list such
// as "gzip, br") can be taken: no coding or identity always, a coding the
// libcurl of curlFeatures (curl_version_info's features) decodes when
// decode is set.
bool contentCodingAccepted(std::string_view coding, bool decode, int curlFeatures);
