# The application shell (start-up, delegate, shells, call window) is built on the view model.
target_link_libraries(zuna_app PUBLIC zuna_ui)
