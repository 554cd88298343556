// Bandwidth limits of cloud nodes by instance type, in the node table's unit
// (1,048,576 bits per second).
#pragma once

#include <string_view>

namespace zone::service {

// Receive limit of an instance type: "m4.large" 450, any other type 100.
int InstanceTypeRxBandwidth(std::string_view instance_type);
// Transmit limit, same table.
int InstanceTypeTxBandwidth(std::string_view instance_type);

}  // namespace zone::service
