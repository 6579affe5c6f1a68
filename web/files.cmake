# The page's files, in the order the asset embedder reads them. index.html names main.js and
# style.css; further ES modules that main.js imports are listed after them.
set(ORVANE_WEB_FILES
  index.html
  main.js
  style.css
  native.js
  forms.js
  versions.js
  manifest.js
)
