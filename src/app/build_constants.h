#pragma once
// Addresses fixed when the program is built (see this folder's CMakeLists.txt); they are not part
// of the operator's configuration.
namespace qm {

// The maker's web address, shown in the window title.
inline constexpr const char* kMakerAddress = QM_MAKER_ADDRESS;
// Base of the maker's update endpoint (scheme and host, no trailing slash).
inline constexpr const char* kUpdateEndpoint = QM_UPDATE_ENDPOINT;
// The product's information page, opened by the "有新版本" link.
inline constexpr const char* kProductPage = QM_PRODUCT_PAGE;

}  // namespace qm
