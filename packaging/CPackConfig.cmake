# Read by cpack while it packages: the package's files are staged, not installed, so the
# registration is left to the package's postinst on the machine it is installed on.
set(ENV{HARMOLITH_INSTALL_NO_REGISTER} 1)
