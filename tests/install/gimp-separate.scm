; The installed GIMP plug-in from gimp-console's batch mode (scripts/install-check.sh):
; (varnel-gimp-separate IN MERGED NAMES) loads IN, runs plug-in-varnel-separate on its
; layer with the settings the script gives varnel too, writes the names of the group and
; the two layers it returns to the file NAMES, one a line, and saves the visible layers
; merged as the PNG MERGED.
(define (varnel-gimp-separate in merged names)
  (let* ((image (car (gimp-file-load RUN-NONINTERACTIVE in in)))
         (layer (car (gimp-image-get-active-drawable image)))
         ; Color Space RGB, Hue Sat Val on, High 4 px, Blend 1.3, Low 12 px, Red Green
         ; Blue on, no masks
         (made (plug-in-varnel-separate RUN-NONINTERACTIVE image layer 0 1 1 1 4.0 1.3 12.0 1 1 1 0))
         (port (open-output-file names)))
    (for-each (lambda (item) (display (car (gimp-item-get-name item)) port) (newline port)) made)
    (close-output-port port)
    (let ((flat (car (gimp-image-merge-visible-layers image CLIP-TO-IMAGE))))
      (file-png-save2 RUN-NONINTERACTIVE image flat merged merged 0 9 0 0 0 0 0 0 0))))
