# Read by cpack before it makes each package. A distribution's package is updated by the
# distribution: one built with the updater would replace files the package manager owns.
if(CPACK_GENERATOR MATCHES "^(DEB|RPM)$" AND CPACK_ZARVO_UPDATER)
  message(FATAL_ERROR "A ${CPACK_GENERATOR} package is made from a build without the updater: "
    "configure with -DZARVO_UPDATER=OFF")
endif()
