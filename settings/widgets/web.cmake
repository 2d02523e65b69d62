# The web widgets load through HttpTool and decode pictures with the photo module (libvips).
target_link_libraries(zuna_widgets PUBLIC zuna_http zuna_photos)
