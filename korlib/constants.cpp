#include "korlib/constants.h"

namespace korlib {

const Locations BASE_INI_LOCATIONS = {
    "../set/base.ini",
    "../set/base/base.ini",
    "/kor300/set/base.ini",
    "/kor300/set/base/base.ini",
};

const Locations MATERIAL_INI_LOCATIONS = {
    "../comm/material.ini",
    "../comm/material/material.ini",
    "../comm/cs/material/material.ini",
    "../comm/sk/material/material.ini",
    "../comm/en/material/material.ini",
    "/kor300/comm/material.ini",
    "/kor300/comm/material/material.ini",
    "/kor300/comm/cs/material/material.ini",
    "/kor300/comm/sk/material/material.ini",
    "/kor300/comm/en/material/material.ini",
};

const Locations PLACEMENT_INI_LOCATIONS = {
    "../comm/placemnt.ini",
    "../comm/placemnt/placemnt.ini",
    "../comm/cs/placemnt/placemnt.ini",
    "../comm/sk/placemnt/placemnt.ini",
    "../comm/en/placemnt/placemnt.ini",
    "/kor300/comm/placemnt.ini",
    "/kor300/comm/placemnt/placemnt.ini",
    "/kor300/comm/cs/placemnt/placemnt.ini",
    "/kor300/comm/sk/placemnt/placemnt.ini",
    "/kor300/comm/en/placemnt/placemnt.ini",
};

}  // namespace korlib
