# The configuration of build/, sourced by demo.sh and run-tests.sh: both configure it with the
# same options, so that neither rebuilds what the other built.
KIT_BUILD_DIR=build
KIT_BUILD_OPTIONS=(-DKIT_WERROR=ON)
