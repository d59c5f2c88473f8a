target_link_libraries(${name} PRIVATE vesk_client vesk_rapidjson)
set_target_properties(${name} PROPERTIES AUTOMOC OFF AUTORCC OFF AUTOUIC OFF)
