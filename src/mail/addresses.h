// Address lists of From, To and Cc header texts.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The (name, address) pairs of an address list, in order. Commas inside double quotes or angle
// brackets do not separate; "Name <address>" gives both, a bare piece the address alone. Pieces
// whose address holds no "@" are left out; addresses keep their case.
std::vector<std::pair<std::string, std::string>> parse_addresses(std::string_view text);
