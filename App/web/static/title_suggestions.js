// Job-title suggestions for the settings page.
