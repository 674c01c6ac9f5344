// tshark's decoding of a capture file, for tests that check what a capture
// means to a tool other than ours. Such tests skip when tshark is missing.
#pragma once

#include <initializer_list>
#include <string>
#include <vector>

namespace kd5510::testing {

// tshark is on PATH.
bool HaveTshark();

// `tshark -r capture -V`: every frame of the capture, fully decoded.
std::string TsharkListing(const std::string& capture);

// The frames of such a listing, one text per frame.
std::vector<std::string> ListingFrames(const std::string& listing);

// The first frame that holds every one of `parts`; nullptr when none does.
const std::string* FrameWith(const std::vector<std::string>& frames,
                             std::initializer_list<const char*> parts);
bool ListingHasFrameWith(const std::string& listing, std::initializer_list<const char*> parts);

}  // namespace kd5510::testing
