# Build settings compiled into the programs. Every queue label, group,
# bundle identifier and log subsystem is one of the two prefixes followed by
# a fixed suffix.
set(HALVIO_SUITE_PREFIX "com.halvio" CACHE STRING "Reverse-DNS prefix of the desktop suite")
set(HALVIO_CAMERA_BUNDLE "com.brenlowe.tirnelo" CACHE STRING "Bundle identifier of the virtual camera host app")
set(HALVIO_PRODUCT_WEB_HOST "app.halvio.example" CACHE STRING "Product web host (lower-case DNS name)")
set(HALVIO_COMPANY_WEB_HOST "halvio.example" CACHE STRING "Company web host (lower-case DNS name)")
set(HALVIO_UPDATE_PLATFORM "macos" CACHE STRING "Platform name sent to the update endpoint")
set(HALVIO_UPDATE_ARCHITECTURE "x86_64" CACHE STRING "Architecture name sent to the update endpoint")
